/*
 * Holds an exclusive flock on a lock file in a folder for as long as a FileLock owns its
 * descriptor. Closing that descriptor, by destruction or move-assignment, releases the lock.
 * acquire opens or creates the file, checks that it is regular and blocks until the lock is
 * granted.
 */
#include "files/file_lock.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/texts.h"

namespace tolvan::files {

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // also drops the lock
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock FileLock::acquire(const Folder& folder, const std::string& name, std::string* why)
{
    if (!folder.ok()) {
        *why = folder.problem();
        return {};
    }
    const std::string path = folder.pathOf(name);
    // O_NONBLOCK keeps the open from waiting on a FIFO at that name, O_NOFOLLOW refuses a link,
    // and read-only suffices since flock needs no write access.
    const int fd =
        ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = texts::kCannotLock + path + ": " + std::generic_category().message(errno);
        return {};
    }
    // Wrapped at once so every later return closes fd.
    FileLock lock(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = texts::kCannotLock + path + texts::kNotRegularFile;
        return {};
    }
    // The kernel wakes this when the holder closes: a wait without a deadline, as the holder's run ends.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            *why = texts::kCannotLock + path + ": " + std::generic_category().message(errno);
            return {};
        }
    }
    return lock;
}

}  // namespace tolvan::files
