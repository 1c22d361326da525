#pragma once
// An exclusive lock held for a read-modify-write of files in one folder, so
// two runs at once each see the other's change.

#include <string>

#include "files/folder.h"

namespace tolvan::files {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

    // Opens (creating it 0600, never through a link) the lock file name in
    // folder and waits for its lock; not held, with why set, when that fails.
    static FileLock acquire(const Folder& folder, const std::string& name, std::string* why);

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tolvan::files
