/*
 * Opens directories as descriptors so later calls can work relative to them. openFolder opens a
 * base path, creating missing parts with mode 0700 when asked. openPrivateFolder opens one name
 * below a parent without following links, and requires the expected owner and no group or other
 * write permission unless it just made the folder. openPlace chains the two, opening place.base
 * and then each part of place.tail, and stops at the first failure, whose Folder carries the path,
 * errno and message.
 */
#include "files/folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/texts.h"

namespace tolvan::files {

namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string withError(const char* prefix, const std::string& path, int error)
{
    return prefix + path + ": " + std::generic_category().message(error);
}

Folder refusedKind(const std::string& path, const struct stat& st)
{
    // A link is refused with ELOOP and anything else that is not a folder with ENOTDIR, each with
    // a message naming which.
    if (S_ISLNK(st.st_mode))
        return Folder::failed(path, ELOOP, texts::kCannotCreate + path + texts::kIsALink);
    return Folder::failed(path, ENOTDIR, texts::kCannotCreate + path + texts::kNotAFolder);
}

std::string joined(const std::string& folder, const std::string& name)
{
    // Avoids a double slash under the root: "/" and "x" join to "/x".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

Folder::Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

// A failed Folder has no descriptor and carries the path, error and message; owner and permission
// refusals below use error 0.
Folder Folder::failed(std::string path, int error, std::string problem)
{
    Folder f;
    f.path_ = std::move(path);
    f.error_ = error;
    f.problem_ = std::move(problem);
    return f;
}

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), error_(other.error_),
      problem_(std::move(other.problem_))
{
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        // The old descriptor is closed before the other's is taken, and the source is left with -1
        // so its destructor closes nothing.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = other.error_;
        problem_ = std::move(other.problem_);
    }
    return *this;
}

std::string Folder::pathOf(const std::string& name) const { return joined(path_, name); }

std::string folderOf(const std::string& path)
{
    // folderOf("a/b") is "a", folderOf("/a") is "/", and a name without a slash lies in ".".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Folder openFolder(const std::string& path, bool create)
{
    // An empty path means the current directory.
    const std::string named = path.empty() ? "." : path;
    int fd = ::open(named.c_str(), kFolderFlags);
    if (fd >= 0)
        return Folder(fd, named);
    int error = errno;
    struct stat st{};
    // When the named path itself exists but is not a folder, the refusal says so; stat follows
    // links, so a link to a file is reported as not a folder.
    if (error == ENOTDIR && ::stat(named.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return refusedKind(named, st);
    // Without create, or for errors other than a missing part, the open error is returned as it
    // was.
    if (!create || (error != ENOENT && error != ENOTDIR))
        return Folder::failed(named, error, withError(texts::kCannotOpen, named, error));
    // The technician's own folders on the way are made as mkdir -p would, but private.
    for (std::size_t pos = named[0] == '/' ? 1 : 0; pos <= named.size(); ++pos) {
        if (pos != named.size() && named[pos] != '/')
            continue;
        const std::string part = named.substr(0, pos);
        if (part.empty() || part.back() == '/')
            continue;
        if (::mkdir(part.c_str(), kPrivateMode) == 0)
            continue;
        error = errno;
        // An existing part that is a folder, or a link to one, is accepted; lstat then tells a
        // link to something else apart from a plain non-folder.
        if (error == EEXIST) {
            if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            if (::lstat(part.c_str(), &st) == 0)
                return refusedKind(part, st);
        }
        // Any other mkdir error fails naming the part that could not be made.
        return Folder::failed(named, error, withError(texts::kCannotCreate, part, error));
    }
    fd = ::open(named.c_str(), kFolderFlags);
    if (fd < 0) {
        error = errno;
        return Folder::failed(named, error, withError(texts::kCannotOpen, named, error));
    }
    return Folder(fd, named);
}

Folder openPrivateFolder(const Folder& parent, const std::string& name, bool create, const FolderRules& rules)
{
    const std::string path = parent.pathOf(name);
    if (!parent.ok())
        return Folder::failed(path, parent.error(), parent.problem());
    bool made = false;
    // O_NOFOLLOW makes a link at name fail to open instead of being followed.
    int fd = ::openat(parent.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        // When another process creates the folder first, mkdirat's EEXIST still leads to the open,
        // but made stays false, so that folder must pass the writability check.
        if (::mkdirat(parent.fd(), name.c_str(), kPrivateMode) == 0)
            made = true;
        else if (errno != EEXIST)
            return Folder::failed(path, errno, withError(texts::kCannotCreate, path, errno));
        fd = ::openat(parent.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat st{};
        // When the open fails and name exists as a non-folder, including a link, the refusal names
        // that kind.
        if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return refusedKind(path, st);
        return Folder::failed(path, error, withError(texts::kCannotOpen, path, error));
    }
    Folder folder(fd, path);
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return Folder::failed(path, errno, withError(texts::kCannotOpen, path, errno));
    // An owner of -1 in rules stands for the effective user.
    const uid_t owner = rules.owner == static_cast<uid_t>(-1) ? ::geteuid() : rules.owner;
    char why[256];
    if (st.st_uid != owner) {
        std::snprintf(why, sizeof why, texts::kForeignOwner, static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(owner));
        return Folder::failed(path, 0, texts::kCannotOpen + path + why);
    }
    // Only a folder made here is set to 0700; an existing one keeps its mode but is refused when
    // group or others may write, so 0755 passes and 0775 does not.
    if (made) {
        // mkdir's mode passes through the umask; the descriptor's does not.
        if (::fchmod(fd, kPrivateMode) != 0)
            return Folder::failed(path, errno, withError(texts::kCannotCreate, path, errno));
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(why, sizeof why, texts::kWritableByOthers, static_cast<unsigned>(st.st_mode & 07777));
        return Folder::failed(path, 0, texts::kCannotOpen + path + why);
    }
    return folder;
}

Folder openPlace(const FolderPlace& place, bool create, const FolderRules& rules)
{
    // An empty base, as when no data home was found, fails with ENOENT and the no-data-home
    // message.
    if (place.base.empty())
        return Folder::failed({}, ENOENT, texts::kNoDataHome);
    Folder folder = openFolder(place.base, create);
    std::size_t start = 0;
    // Empty parts from doubled or trailing slashes in tail are skipped, so "tolvan//x/" opens
    // tolvan and then x; after a failure the loop ends and that Folder is returned.
    while (folder.ok() && start < place.tail.size()) {
        std::size_t end = place.tail.find('/', start);
        if (end == std::string::npos)
            end = place.tail.size();
        if (end > start)
            folder = openPrivateFolder(folder, place.tail.substr(start, end - start), create, rules);
        start = end + 1;
    }
    return folder;
}

}  // namespace tolvan::files
