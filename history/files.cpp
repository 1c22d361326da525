/*
 * Creates the history's folder chain with mode 0700 and its file with mode 0600, reporting failure
 * as text and leaving entries that already exist in place.
 */
#include "history/files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::history {

std::string makePrivateFolderFor(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    // A name with no slash, or one directly under /, has no folder to create, and the empty text
    // means success.
    if (slash == std::string::npos || slash == 0)
        return "";
    const std::string folder = file.substr(0, slash);
    // Each prefix ending at a slash, then the whole folder, is made in turn: for /a/b/h.sqlite it
    // tries /a, then /a/b, and EEXIST passes.
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return folder + ": " + std::strerror(errno);
    }
    struct stat st{};
    // An existing entry that is not a directory also gives EEXIST, so only this check catches it.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return folder + ": not a folder";
    return "";
}

std::string makePrivateFile(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // A read-only file stays as it is; opening it for writing later says why.
        if (errno == EACCES)
            return "";
        return file + ": " + std::strerror(errno);
    }
    struct stat st{};
    // Only a file this user owns loses its group and other bits, and the owner bits stay: 0644
    // becomes 0600.
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0700);
    close(fd);
    return "";
}

}  // namespace tolvan::history
