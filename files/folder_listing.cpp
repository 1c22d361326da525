/*
 * Lists an opened folder's names and matches file endings without regard to case. listFolder reads
 * through a second descriptor of the folder, so the caller's Folder stays open. A failed Folder, a
 * failed open or a failed read each gives one problem line, with ok left false.
 */
#include "files/folder_listing.h"

#include <cerrno>
#include <cctype>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/folder.h"

namespace tolvan::files {

FolderListing listFolder(const Folder& folder, std::size_t bound)
{
    FolderListing out;
    if (!folder.ok()) {
        out.problem = folder.problem();
        return out;
    }
    // Its own descriptor: closedir closes it, the Folder keeps its own.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        out.problem = "cannot list " + folder.path() + ": " + std::generic_category().message(error);
        return out;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so
    // errno is zeroed before the loop and after each entry.
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        // The check comes before the push: with bound 2 and five names, two are listed and the
        // third sets truncated. A bound of 0 lists nothing.
        if (out.entries.size() >= bound) {
            out.truncated = true;
            break;
        }
        // A name that fstatat fails on, such as one removed since readdir, is still listed, with
        // kind Other and size and time 0.
        FolderEntry e;
        e.name = d->d_name;
        struct stat st{};
        // The name as it is: a link is reported, not followed.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode))
                e.kind = FolderEntry::Kind::Regular;
            else if (S_ISDIR(st.st_mode))
                e.kind = FolderEntry::Kind::Folder;
            else if (S_ISLNK(st.st_mode))
                e.kind = FolderEntry::Kind::Link;
            if (e.kind == FolderEntry::Kind::Regular)
                e.size = static_cast<std::uint64_t>(st.st_size);
            e.modified = st.st_mtime;
        }
        out.entries.push_back(std::move(e));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0 && !out.truncated) {
        out.problem = "cannot list " + folder.path() + ": " + std::generic_category().message(error);
        return out;
    }
    out.ok = true;
    return out;
}

// Compares the last suffix.size() bytes through std::tolower of each unsigned byte. An empty
// suffix always matches, and a name shorter than the suffix never does.
bool hasSuffix(const std::string& name, const std::string& suffix)
{
    if (name.size() < suffix.size())
        return false;
    const std::size_t from = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[from + i]))
            != std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    }
    return true;
}

}  // namespace tolvan::files
