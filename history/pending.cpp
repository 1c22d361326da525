#include "history/pending.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files/folder.h"
#include "files/texts.h"
#include "history/schema.h"

namespace tolvan::history {

namespace {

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

bool lockExclusive(int fd)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

constexpr int kReopenTries = 100;
// Far more rows than a bench writes while its store is away.
constexpr std::size_t kPendingLimit = std::size_t{64} << 20;

// Whether the name in folder still refers to the file open on fd; checked
// under the lock, after which the name cannot move to another file: every
// writer and mover locks the file under the name before changing it.
bool stillNamed(const files::Folder& folder, const std::string& name, int fd, struct stat* opened)
{
    struct stat named{};
    if (fstat(fd, opened) != 0)
        return false;
    return fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened->st_ino
        && named.st_dev == opened->st_dev;
}

}  // namespace

std::string toJsonLine(const Record& r)
{
    nlohmann::json j = nlohmann::json::object();
    const auto values = schema::values(r);
    const auto& names = schema::columns();
    for (std::size_t i = 0; i < names.size(); ++i) {
        switch (values[i].kind) {
        case schema::Value::Kind::Null:
            break;
        case schema::Value::Kind::Int:
            j[names[i]] = values[i].i;
            break;
        case schema::Value::Kind::Text:
            j[names[i]] = values[i].s;
            break;
        }
    }
    // Invalid UTF-8 (a path from an old file system) is kept as U+FFFD rather than losing the row.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Record> fromJsonLine(const std::string& line)
{
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto& names = schema::columns();
    std::vector<schema::Value> values(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto it = j.find(names[i]);
        if (it == j.end() || it->is_null())
            continue;
        if (it->is_number_integer()) {
            values[i].kind = schema::Value::Kind::Int;
            values[i].i = it->get<std::int64_t>();
        } else if (it->is_string()) {
            values[i].kind = schema::Value::Kind::Text;
            values[i].s = it->get<std::string>();
        } else {
            return std::nullopt;
        }
    }
    Record r = schema::fromValues(values);
    if (r.id.empty() || r.command.empty() || r.outcome.empty())
        return std::nullopt;
    return r;
}

namespace {

// The rows of the file open and locked on fd into the store; the file goes
// when every line was taken, else only the unreadable lines stay.
Moved moveLocked(int fd, const std::string& path, const files::Folder& folder, const std::string& name, Store& store)
{
    Moved moved;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StoreError(errnoText(path));
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kPendingLimit)
            throw StoreError(path + ": " + std::generic_category().message(EFBIG));
    }
    std::vector<Record> rows;
    std::string unreadable;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (auto r = fromJsonLine(line))
            rows.push_back(std::move(*r));
        else {
            unreadable += line + "\n";
            ++moved.unreadable;
        }
    }
    store.insert(rows);  // throws: the file stays as it was
    moved.rows = rows.size();
    if (unreadable.empty()) {
        // Removed while still locked; a writer that opened it meanwhile sees a
        // different file under the name and opens again.
        unlinkat(folder.fd(), name.c_str(), 0);
        return moved;
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, unreadable.data(), unreadable.size(), 0) < 0)
        throw StoreError(errnoText(path));
    return moved;
}

}  // namespace

std::string appendPending(const Location& where, const Record& r)
{
    const std::string& path = where.pendingPath;
    const files::Folder folder = openFolderOf(where, path, true);
    if (!folder.ok())
        return folder.problem();
    const std::string name = files::baseName(path);
    const std::string line = toJsonLine(r);
    // A mover may remove the file between our open and our lock: then open again.
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
        Fd fd(openat(folder.fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (fd.get() < 0)
            return errnoText(path);
        struct stat opened{};
        if (fstat(fd.get(), &opened) != 0)
            return errnoText(path);
        if (!S_ISREG(opened.st_mode))
            return path + files::texts::kNotRegularFile;
        if (!lockExclusive(fd.get()))
            return errnoText(path);
        if (!stillNamed(folder, name, fd.get(), &opened))
            continue;
        const ssize_t n = write(fd.get(), line.data(), line.size());
        if (n == static_cast<ssize_t>(line.size()))
            return "";
        const std::string why = n < 0 ? errnoText(path) : path + ": " + std::generic_category().message(ENOSPC);
        // No half line stays behind to spoil the file.
        if (ftruncate(fd.get(), opened.st_size) != 0) {
            // Nothing better to do: the mover skips an unreadable line and keeps it.
        }
        return why;
    }
    return path + ": " + std::generic_category().message(EAGAIN);
}

Moved movePending(const Location& where, Store& store)
{
    Moved moved;
    const std::string& path = where.pendingPath;
    const files::Folder folder = openFolderOf(where, path, false);
    if (!folder.ok()) {
        if (folder.error() == ENOENT)
            return moved;
        throw StoreError(folder.problem());
    }
    const std::string name = files::baseName(path);
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
        Fd fd(openat(folder.fd(), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0) {
            if (errno == ENOENT)
                return moved;
            throw StoreError(errnoText(path));
        }
        struct stat opened{};
        if (fstat(fd.get(), &opened) != 0)
            throw StoreError(errnoText(path));
        if (!S_ISREG(opened.st_mode))
            throw StoreError(path + files::texts::kNotRegularFile);
        if (!lockExclusive(fd.get()))
            throw StoreError(errnoText(path));
        // Another mover took this file while we waited for its lock; its
        // name may already hold a newer file, which is not ours to remove.
        if (!stillNamed(folder, name, fd.get(), &opened))
            continue;
        return moveLocked(fd.get(), path, folder, name, store);
    }
    throw StoreError(path + ": " + std::generic_category().message(EAGAIN));
}

}  // namespace tolvan::history
