/*
 * Opens and reads files only when they are regular. The kind is checked by name before the open
 * and again on the descriptor after it. A refusal fills a RegularFile with its status, errno and a
 * message. The path forms follow links, while the At forms take one name inside an opened Folder
 * and refuse a link there. The read forms pass the descriptor and the result of the open to
 * readOpened, which reads up to a byte limit and closes the descriptor.
 */
#include "files/regular_file.h"

#include "files/folder.h"
#include "files/texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

using files::texts::kCannotOpen;
using files::texts::kCannotRead;
using files::texts::kLargerThan;
using files::texts::kNotRegular;

// Wording for the kinds that refuseKind does not name itself, since folders and links are handled
// before it is called.
const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

// Fills why and returns -1, so a caller can return the result directly as its descriptor.
int refuse(RegularFile& why, RegularFile::Status status, int error, const std::string& problem)
{
    why.status = status;
    why.error = error;
    why.problem = problem;
    return -1;
}

int refuseKind(RegularFile& why, const std::string& path, mode_t mode)
{
    if (S_ISDIR(mode))
        return refuse(why, RegularFile::Status::NotRegular, EISDIR, kCannotOpen + path + ": " + std::generic_category().message(EISDIR));
    if (S_ISLNK(mode))
        return refuse(why, RegularFile::Status::NotRegular, ELOOP,
                      kCannotOpen + path + ": " + kNotRegular + " (a symbolic link)");
    return refuse(why, RegularFile::Status::NotRegular, 0,
                  kCannotOpen + path + ": " + kNotRegular + " (" + kindOf(mode) + ")");
}

// ENOENT and ENOTDIR both mean some part of the path is not there as needed, so both count as
// Missing. Every other errno counts as Refused.
int refuseErrno(RegularFile& why, const std::string& prefix, const std::string& path, int error)
{
    const auto status = (error == ENOENT || error == ENOTDIR) ? RegularFile::Status::Missing
                                                              : RegularFile::Status::Refused;
    return refuse(why, status, error, prefix + path + ": " + std::generic_category().message(error));
}

}  // namespace

int openRegularFile(const std::string& path, RegularFile& why)
{
    // Reset first, so a reused RegularFile carries nothing over from an earlier call.
    why = RegularFile{};
    // A path with a NUL byte would be cut short by the C call. It is refused as missing without
    // touching the file system, and so is an empty path.
    if (path.empty() || path.find('\0') != std::string::npos)
        return refuseErrno(why, kCannotOpen, path, ENOENT);
    struct stat before {};
    // The stat comes before the open, so a FIFO or a device is never opened at all.
    if (::stat(path.c_str(), &before) != 0)
        return refuseErrno(why, kCannotOpen, path, errno);
    if (!S_ISREG(before.st_mode))
        return refuseKind(why, path, before.st_mode);
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuseErrno(why, kCannotOpen, path, errno);
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        const int error = errno;
        ::close(fd);
        return refuseErrno(why, kCannotOpen, path, error);
    }
    if (!S_ISREG(now.st_mode)) {
        ::close(fd);
        return refuseKind(why, path, now.st_mode);
    }
    why.status = RegularFile::Status::Ok;
    return fd;
}

namespace {

// A negative fd means the open already failed and filled result, which is passed back unchanged.
RegularFile readOpened(int fd, const std::string& path, std::size_t limit, RegularFile result)
{
    if (fd < 0)
        return result;
    // One byte past the bound tells a file of exactly limit bytes from a longer one.
    std::string bytes;
    char chunk[65536];
    for (;;) {
        // Asks for at most limit + 1 bytes in all. With limit 10, a 10-byte file reads to its end,
        // while an 11-byte file reaches 11 bytes and is refused as TooLarge.
        const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            // refuseErrno builds the message. The status is then overwritten, because a read error
            // is neither Missing nor Refused.
            refuseErrno(result, kCannotRead, path, error);
            result.status = RegularFile::Status::ReadFailed;
            return result;
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            ::close(fd);
            char text[64];
            std::snprintf(text, sizeof text, kLargerThan, limit);
            refuse(result, RegularFile::Status::TooLarge, EFBIG, path + text);
            return result;
        }
    }
    ::close(fd);
    result.status = RegularFile::Status::Ok;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace

RegularFile readRegularFile(const std::string& path, std::size_t limit)
{
    RegularFile result;
    const int fd = openRegularFile(path, result);
    return readOpened(fd, path, limit, std::move(result));
}

int openRegularFileAt(const files::Folder& folder, const std::string& name, RegularFile& why)
{
    why = RegularFile{};
    const std::string path = folder.pathOf(name);
    // A failed Folder passes its own errno and problem through.
    if (!folder.ok())
        return refuse(why, folder.error() == ENOENT ? RegularFile::Status::Missing : RegularFile::Status::Refused,
                      folder.error(), folder.problem());
    // Only a single name is accepted, since a slash would let the lookup leave the folder.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return refuseErrno(why, kCannotOpen, path, ENOENT);
    struct stat before {};
    if (::fstatat(folder.fd(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return refuseErrno(why, kCannotOpen, path, errno);
    if (!S_ISREG(before.st_mode))
        return refuseKind(why, path, before.st_mode);
    // O_NOFOLLOW makes the open fail if a link has replaced the name since the fstatat.
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuseErrno(why, kCannotOpen, path, errno);
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
        ::close(fd);
        return refuseKind(why, path, now.st_mode);
    }
    why.status = RegularFile::Status::Ok;
    return fd;
}

RegularFile readRegularFileAt(const files::Folder& folder, const std::string& name, std::size_t limit)
{
    RegularFile result;
    const int fd = openRegularFileAt(folder, name, result);
    return readOpened(fd, folder.pathOf(name), limit, std::move(result));
}

}  // namespace tolvan
