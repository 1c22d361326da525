/*
 * Writes files so that a reader sees either the old content or the whole new one.
 * StagedFile::stage writes the content to a hidden, randomly named file in the same folder, sets
 * its mode and syncs it. commit then renames that file onto the name, either replacing an existing
 * file or refusing to, and syncs the folder. A staged file holds its own duplicate of the folder
 * descriptor. discard, which the destructor runs, removes the temporary if it was never committed.
 * writeFile chains the two steps, and writeFileAt first opens the folder named in a path.
 */
#include "files/write_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/texts.h"

namespace tolvan::files {

namespace {

// How many random names stage tries before giving up, when each one it tries already exists.
constexpr int kNameTries = 100;

WriteResult failure(const char* step, const char* prefix, const std::string& path, int error)
{
    WriteResult r;
    r.error = error;
    r.step = step;
    r.message = prefix + path + ": " + std::generic_category().message(error);
    return r;
}

// Six letters from the system's random source: a name no one can guess
// beforehand, and O_EXCL tells when it is taken anyway.
std::string randomTail()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    std::string tail;
    // Each byte picks one of 62 characters by remainder, so six bytes give 62^6 possible tails.
    for (unsigned char b : bytes)
        tail += kLetters[b % (sizeof kLetters - 1)];
    return tail;
}

// Loops over short writes. A write of 0 bytes sets errno to ENOSPC, so the caller always has an
// errno to report.
bool writeAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns 0 or the errno of the failure. Keep uses RENAME_NOREPLACE. When that flag is rejected
// with EINVAL or ENOSYS, the temporary is hard-linked to the name instead, which fails with EEXIST
// on an existing name, and the temporary is then unlinked.
int renameInto(int dir, const std::string& from, const std::string& to, Existing existing)
{
    if (existing == Existing::Replace)
        return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0)
        return errno;
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
}

// A regular file we may not write is not ours to replace (a read-only
// com.ini stays as it is); a link at the name is replaced, never followed.
int replaceable(int dir, const std::string& name)
{
    // Gives 0 when the name may be replaced: it is missing, it is neither a regular file nor a
    // folder, or it is a regular file the effective user may write. A folder gives EISDIR.
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return 0;
    return ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

StagedFile::~StagedFile() { discard(); }

// The moved-from object keeps no descriptor and no temporary name, so its destructor removes
// nothing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)), folderPath_(std::move(other.folderPath_)), name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})), existing_(other.existing_)
{
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept
{
    if (this != &other) {
        // The temporary this object held before the move is removed first.
        discard();
        dir_ = std::exchange(other.dir_, -1);
        folderPath_ = std::move(other.folderPath_);
        name_ = std::move(other.name_);
        temporary_ = std::exchange(other.temporary_, {});
        existing_ = other.existing_;
    }
    return *this;
}

void StagedFile::discard()
{
    if (dir_ >= 0 && !temporary_.empty())
        ::unlinkat(dir_, temporary_.c_str(), 0);
    temporary_.clear();
    if (dir_ >= 0)
        ::close(dir_);
    dir_ = -1;
}

StagedFile StagedFile::stage(const Folder& folder, const std::string& name, const std::string& content, mode_t mode,
                             Existing existing, WriteResult* result)
{
    *result = WriteResult{};
    const std::string path = folder.pathOf(name);
    if (!folder.ok()) {
        result->error = folder.error();
        result->step = "create";
        result->message = folder.problem();
        return {};
    }
    if (existing == Existing::Replace) {
        if (const int error = replaceable(folder.fd(), name); error != 0) {
            *result = failure("create", texts::kCannotReplace, path, error);
            return {};
        }
    }
    StagedFile staged;
    // The object keeps its own duplicate of the folder descriptor, so a staged file outlives the
    // Folder it came from.
    staged.dir_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (staged.dir_ < 0) {
        *result = failure("create", texts::kCannotCreateIn, folder.path(), errno);
        return {};
    }
    staged.folderPath_ = folder.path();
    staged.name_ = name;
    staged.existing_ = existing;
    int fd = -1;
    for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
        // For name com.ini the temporary looks like .com.ini.Xy3k9Q: hidden, and in the same
        // folder, so the later rename stays on one file system.
        const std::string temporary = "." + name + "." + randomTail();
        // O_EXCL makes a name that is already taken fail with EEXIST. Only that error leads to
        // another try, and any other error ends the loop.
        fd = ::openat(staged.dir_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            staged.temporary_ = temporary;
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *result = failure("create", texts::kCannotCreateIn, folder.path(), errno == EEXIST ? EAGAIN : errno);
        return {};
    }
    const char* step = nullptr;
    if (!writeAll(fd, content))
        step = "write";
    else if (::fchmod(fd, mode) != 0)
        step = "mode";
    else if (::fsync(fd) != 0)
        step = "sync";
    // errno is saved here, before close can change it.
    int error = step != nullptr ? errno : 0;
    // The close is where some file systems first report a full disk.
    if (::close(fd) != 0 && step == nullptr) {
        step = "write";
        error = errno;
    }
    // Returning an empty StagedFile lets staged's destructor unlink the temporary and close the
    // duplicated descriptor.
    if (step != nullptr) {
        *result = failure(step, texts::kCannotWrite, path, error);
        return {};
    }
    result->ok = true;
    return staged;
}

WriteResult StagedFile::commit()
{
    // Only the folder's path is kept, not the Folder itself, so the full path is joined here,
    // without a double slash at the root.
    const std::string path = folderPath_ == "/" ? "/" + name_ : folderPath_ + "/" + name_;
    if (!ready())
        return failure("rename", texts::kCannotWrite, path, EINVAL);
    if (const int error = renameInto(dir_, temporary_, name_, existing_); error != 0) {
        // A failed rename removes the temporary at once.
        discard();
        return failure("rename", existing_ == Existing::Replace ? texts::kCannotReplace : texts::kCannotWrite, path,
                       error);
    }
    // Cleared before discard, so the file that now lives under name_ is not unlinked.
    temporary_.clear();
    // The rename reaches the disk only with its folder.
    ::fsync(dir_);
    discard();
    WriteResult ok;
    ok.ok = true;
    return ok;
}

WriteResult writeFile(const Folder& folder, const std::string& name, const std::string& content, mode_t mode,
                      Existing existing)
{
    WriteResult result;
    StagedFile staged = StagedFile::stage(folder, name, content, mode, existing, &result);
    if (!result.ok)
        return result;
    return staged.commit();
}

WriteResult writeFileAt(const std::string& path, const std::string& content, mode_t mode, Existing existing)
{
    const Folder folder = openFolder(folderOf(path), false);
    if (!folder.ok())
        return failure("create", texts::kCannotCreateIn, folder.path(), folder.error() ? folder.error() : ENOTDIR);
    return writeFile(folder, baseName(path), content, mode, existing);
}

mode_t modeOr(const Folder& folder, const std::string& name, mode_t otherwise)
{
    struct stat st{};
    // Only a regular file at the name, with a link not followed, gives its permission bits. Any
    // other case gives otherwise.
    if (folder.ok() && ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return otherwise;
}

std::string makePrivateFile(const Folder& folder, const std::string& name)
{
    if (!folder.ok())
        return folder.problem();
    const std::string path = folder.pathOf(name);
    // Read-only and without O_TRUNC: an existing file keeps its content, and a missing one is
    // created empty with mode 0600.
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0600);
    if (fd < 0) {
        // A read-only file stays as it is; opening it for writing later says why.
        if (errno == EACCES)
            return {};
        return std::string(texts::kCannotOpen) + path + ": " + std::generic_category().message(errno);
    }
    struct stat st{};
    std::string problem;
    // Only a file the effective user owns is tightened, keeping just the owner bits: 0644 becomes
    // 0600.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = std::string(texts::kCannotOpen) + path + texts::kNotRegularFile;
    else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return problem;
}

std::string probeCreatable(const std::string& path)
{
    const Folder folder = openFolder(folderOf(path), false);
    if (!folder.ok())
        return failure("create", texts::kCannotCreateIn, folder.path(), folder.error() ? folder.error() : ENOTDIR)
            .message;
    WriteResult result;
    // Stages an empty file and never commits it. The probe's destructor removes it, so the only
    // thing learned is whether a file can be created in that folder.
    StagedFile probe = StagedFile::stage(folder, baseName(path), {}, 0600, Existing::Keep, &result);
    return result.ok ? std::string() : result.message;
}

int openOutputFile(const std::string& path, mode_t mode, std::string* why)
{
    // No truncation before the kind is known: a link or device at the name is left as it was.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        *why = std::string(texts::kCannotOpen) + path + ": " + std::generic_category().message(errno);
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = std::string(texts::kCannotOpen) + path + texts::kNotRegularFile;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed only for the open. Clearing it makes later writes block as usual.
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *why = std::string(texts::kCannotWrite) + path + ": " + std::generic_category().message(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// With SIGXFSZ ignored, a write past the process's file size limit fails with EFBIG instead of
// ending the process.
void ignoreFileSizeSignal()
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace tolvan::files
