#include "history/pending.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "history/files.h"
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

std::string errnoText(const std::string& path) { return path + ": " + std::strerror(errno); }

bool lockExclusive(int fd)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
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

std::string appendPending(const std::string& path, const Record& r)
{
    if (std::string why = makePrivateFolderFor(path); !why.empty())
        return why;
    const std::string line = toJsonLine(r);
    // A mover may remove the file between our open and our lock: then open again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0)
            return errnoText(path);
        if (!lockExclusive(fd.get()))
            return errnoText(path);
        struct stat opened{}, named{};
        if (fstat(fd.get(), &opened) != 0)
            return errnoText(path);
        if (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;
        const ssize_t n = write(fd.get(), line.data(), line.size());
        if (n == static_cast<ssize_t>(line.size()))
            return "";
        const std::string why = n < 0 ? errnoText(path) : path + ": " + std::strerror(ENOSPC);
        // No half line stays behind to spoil the file.
        if (ftruncate(fd.get(), opened.st_size) != 0) {
            // Nothing better to do: the mover skips an unreadable line and keeps it.
        }
        return why;
    }
    return path + ": " + std::strerror(EAGAIN);
}

Moved movePending(const std::string& path, Store& store)
{
    Moved moved;
    Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return moved;
        throw StoreError(errnoText(path));
    }
    if (!lockExclusive(fd.get()))
        throw StoreError(errnoText(path));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StoreError(errnoText(path));
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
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
        unlink(path.c_str());
        return moved;
    }
    if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), unreadable.data(), unreadable.size(), 0) < 0)
        throw StoreError(errnoText(path));
    return moved;
}

}  // namespace tolvan::history
