#pragma once
// Folders the programs write into. A folder the technician names (a --diff
// file's, the working directory) is taken as they have it, links and all;
// the tool's own folders ($XDG_DATA_HOME/tolvan and below: history, backups,
// each radio's backups) are private: created 0700, and when they exist,
// accepted only as real folders (never a link) owned by the user and not
// writable by group or others. Every file inside is then opened relative to
// the opened folder, so no name on the way can be swapped for a link later.

#include <string>

#include <sys/types.h>

namespace tolvan::files {

struct FolderRules {
    // Whose a private folder must be: the effective user, or another one in tests.
    uid_t owner = static_cast<uid_t>(-1);  // -1: geteuid()
};

// An opened folder (close-on-exec), or why it could not be opened.
class Folder {
public:
    Folder() = default;
    Folder(int fd, std::string path);
    static Folder failed(std::string path, int error, std::string problem);
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // path() + "/" + name, for messages.
    std::string pathOf(const std::string& name) const;
    // errno of the failure (ENOENT: missing), 0 for a rule broken.
    int error() const { return error_; }
    // One line naming the path: "cannot create /x: Permission denied".
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    std::string path_;
    int error_ = 0;
    std::string problem_;
};

// A folder the technician named: links followed; missing folders (and their
// missing parents) are created 0700 when create is set.
Folder openFolder(const std::string& path, bool create);

// The private folder name inside parent: created 0700 when missing and
// create is set, else checked as the rules above say.
Folder openPrivateFolder(const Folder& parent, const std::string& name, bool create, const FolderRules& rules = {});

// Where a folder of the tool's lives: base, the user's own folder
// ($XDG_DATA_HOME), and below it a private tail ("tolvan/backups"), each of
// its folders private. An empty tail makes the whole a folder the technician named.
struct FolderPlace {
    std::string base;
    std::string tail;
    std::string path() const { return tail.empty() ? base : base + "/" + tail; }
};
Folder openPlace(const FolderPlace& place, bool create, const FolderRules& rules = {});

// The folder part of a path ("." for a bare name, "/" for one at the root)
// and its last part.
std::string folderOf(const std::string& path);
std::string baseName(const std::string& path);

}  // namespace tolvan::files
