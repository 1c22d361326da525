/*
 * Writes a file by way of a hidden temporary file beside the target. makeTemporary creates the
 * temporary with mkostemp and writeAll fills it. The mode is then set and the data synced, and
 * moveIntoPlace renames or links the temporary onto the final name. Each failing step after
 * creation closes and unlinks only that temporary, and failed turns its errno into an
 * AtomicWriteResult. probeCreatable reuses makeTemporary to test the folder and leaves nothing
 * behind.
 */
#include "service/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {
namespace {

AtomicWriteResult failed(const char* step, int error, const std::string& path)
{
    AtomicWriteResult r;
    r.error = error;
    r.step = step;
    // step holds the same verb phrase that opens the message, for example "rename to".
    r.message = std::string("cannot ") + step + " " + path + ": " + std::strerror(error);
    return r;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A path ending in '/' gives an empty base name; a name without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp in the folder of path; the template is hidden and names the target.
int makeTemporary(const std::string& path, std::string& temporary)
{
    std::string folder = folderOf(path);
    // For "/etc/radio.cfg" the template is "/etc/.radio.cfg.XXXXXX". mkostemp replaces the X's in
    // place, so it needs this writable, NUL-terminated copy.
    std::string tmpl = folder + "/." + baseName(path) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        temporary = name.data();
    return fd;
}

bool writeAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is retried; a short write only advances done, and the loop
        // continues.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes would loop forever, so it is reported as ENOSPC for the
            // caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int moveIntoPlace(const std::string& from, const std::string& to, ExistingFile existing)
{
    if (existing == ExistingFile::Replace)
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    // RENAME_NOREPLACE fails with EEXIST when the target exists, which is how Keep refuses an
    // existing file.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only the "flag unsupported" errors fall back to link; EEXIST and every other error are
    // returned as they are.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/f" gives "/", "a/b/c" gives "a/b", and "f" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                                      ExistingFile existing)
{
    std::string temporary;
    const int fd = makeTemporary(path, temporary);
    // No temporary exists yet, so nothing is removed; the message names the folder, not the file.
    if (fd < 0)
        return failed("create a file in", errno, folderOf(path));
    auto discard = [&](const char* step, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(step, error, path);
    };
    if (!writeAll(fd, content))
        return discard("write", errno);
    // The mode is set on the descriptor, so the umask has no say.
    if (::fchmod(fd, mode) != 0)
        return discard("set the mode of", errno);
    // The data is synced before the rename, so the final name never points at content not yet on
    // disk.
    if (::fsync(fd) != 0)
        return discard("sync", errno);
    if (::close(fd) != 0) {
        // errno is saved before unlink can change it. The descriptor is already released, so
        // discard, which closes it again, is not used.
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed("write", error, path);
    }
    // With Keep, an existing target surfaces here as EEXIST, and the temporary is removed.
    if (const int error = moveIntoPlace(temporary, path, existing); error != 0) {
        ::unlink(temporary.c_str());
        return failed("rename to", error, path);
    }
    // The rename itself reaches the disk only with its folder.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The folder sync is best effort: failure to open or sync the folder does not change the
    // result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    AtomicWriteResult ok;
    ok.ok = true;
    return ok;
}

std::string probeCreatable(const std::string& path)
{
    std::string temporary;
    const int fd = makeTemporary(path, temporary);
    if (fd < 0)
        return failed("create a file in", errno, folderOf(path)).message;
    ::close(fd);
    ::unlink(temporary.c_str());
    return {};
}

}  // namespace tolvan
