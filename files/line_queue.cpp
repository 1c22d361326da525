/*
 * Keeps a queue of lines in one file of an opened folder, which several processes append to and
 * take from under an exclusive flock on the file itself. Both sides open the name with O_NOFOLLOW,
 * take the lock, and then check that the name still refers to the locked file. A taker may unlink
 * the file while holding the lock, and a waiter would then hold a lock on a file no longer named.
 * Both return an empty string on success, or one line naming the path.
 */
#include "files/line_queue.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/texts.h"

namespace tolvan::files {

namespace {

// Owns one descriptor and closes it on every return path, which also releases the flock.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);  // also drops the lock
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errnoText(const std::string& path) { return path + ": " + std::generic_category().message(errno); }

// Blocks until the lock is held, and retries when a signal interrupts the wait.
bool lockExclusive(int fd)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The descriptor still names the file at path: a taker may have removed it
// between our open and our lock.
bool stillNamed(const Folder& folder, const std::string& name, int fd)
{
    struct stat opened{}, named{};
    return fstat(fd, &opened) == 0 && fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

}  // namespace

std::string appendLockedLine(const Folder& folder, const std::string& name, const std::string& line)
{
    const std::string path = folder.pathOf(name);
    // After 100 rounds of finding the name replaced, gives up with EAGAIN.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd fd(openat(folder.fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                     0600));
        if (fd.get() < 0)
            return errnoText(path);
        if (!lockExclusive(fd.get()))
            return errnoText(path);
        // A line written into an unlinked file would be lost, so the name is opened afresh.
        if (!stillNamed(folder, name, fd.get()))
            continue;
        struct stat st{};
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return path + texts::kNotRegularFile;
        const ssize_t n = write(fd.get(), line.data(), line.size());
        if (n == static_cast<ssize_t>(line.size()))
            return fsync(fd.get()) == 0 ? "" : errnoText(path);
        // st was taken before the write, so truncating to st.st_size cuts off only the part of
        // this line that got in. A short count with no errno is reported as ENOSPC.
        const std::string why = n < 0 ? errnoText(path) : path + ": " + std::generic_category().message(ENOSPC);
        // No half line stays behind to spoil the queue.
        if (ftruncate(fd.get(), st.st_size) != 0) {
            // The taker keeps a line it cannot read; nothing better to do here.
        }
        return why;
    }
    return path + ": " + std::generic_category().message(EAGAIN);
}

std::string takeLockedLines(const Folder& folder, const std::string& name, std::size_t limit,
                            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& take)
{
    const std::string path = folder.pathOf(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // No O_CREAT here: a missing file means there is nothing to take and is not an error.
        Fd fd(openat(folder.fd(), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0)
            return errno == ENOENT ? "" : errnoText(path);
        struct stat st{};
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return path + texts::kNotRegularFile;
        if (!lockExclusive(fd.get()))
            return errnoText(path);
        if (!stillNamed(folder, name, fd.get())) {
            // Taken and removed by another process meanwhile: look again at what the name holds now.
            if (faccessat(folder.fd(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                return "";
            continue;
        }
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errnoText(path);
            if (n == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            // Checked after each chunk, so reading stops at most 64 KiB past limit and nothing is
            // handed to take.
            if (text.size() > limit)
                return path + ": " + std::generic_category().message(EFBIG);
        }
        std::vector<std::string> lines;
        // Splits on '\n' and drops empty lines, and a last line without '\n' is still taken:
        // "a\n\nb" gives {"a","b"}.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        const std::vector<std::string> kept = take(lines);  // throws: the file stays as it was
        if (kept.empty()) {
            // Removed while still locked; an appender that opened it meanwhile sees another file under the name.
            unlinkat(folder.fd(), name.c_str(), 0);
            return "";
        }
        std::string rest;
        for (const std::string& l : kept)
            rest += l + "\n";
        // The lock is still held here. The kept lines replace the whole content, starting at
        // offset 0.
        if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), rest.data(), rest.size(), 0) < 0)
            return errnoText(path);
        return "";
    }
    return path + ": " + std::generic_category().message(EAGAIN);
}

}  // namespace tolvan::files
