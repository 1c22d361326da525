/*
 * Keeps history rows the store could not take as JSON Lines. toJsonLine and fromJsonLine map a
 * Record through the schema's column order, and a null value is left out of a line. appendPending
 * adds one line under a lock in the pending file's folder. movePending takes all the lines,
 * inserts the readable rows into the store in one call, and hands back the unreadable lines to
 * stay in the file.
 */
#include "history/pending.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "files/folder.h"
#include "files/line_queue.h"
#include "history/schema.h"

namespace tolvan::history {

namespace {

// Far more rows than a bench writes while its store is away.
constexpr std::size_t kPendingLimit = std::size_t{64} << 20;

}  // namespace

std::string toJsonLine(const Record& r)
{
    nlohmann::json j = nlohmann::json::object();
    const auto values = schema::values(r);
    const auto& names = schema::columns();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // values and names share the schema's order, so index i pairs a value with its column; a
        // Null value leaves its key out.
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
    // Parsing with exceptions off marks bad JSON as discarded, so a broken line gives nullopt
    // instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto& names = schema::columns();
    std::vector<schema::Value> values(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto it = j.find(names[i]);
        // A missing or null key leaves that column's Value as default-constructed.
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
    // A row without an id, command or outcome counts as unreadable and stays in the file.
    if (r.id.empty() || r.command.empty() || r.outcome.empty())
        return std::nullopt;
    return r;
}

std::string appendPending(const Location& where, const Record& r)
{
    const std::string& path = where.pendingPath;
    // A missing folder is created, so the first row kept can make it.
    const files::Folder folder = openFolderOf(where, path, true);
    if (!folder.ok())
        return folder.problem();
    return files::appendLockedLine(folder, files::baseName(path), toJsonLine(r));
}

Moved movePending(const Location& where, Store& store)
{
    Moved moved;
    const std::string& path = where.pendingPath;
    const files::Folder folder = openFolderOf(where, path, false);
    if (!folder.ok()) {
        // A missing folder means nothing was ever queued, so no rows are moved; any other failure
        // throws.
        if (folder.error() == ENOENT)
            return moved;
        throw StoreError(folder.problem());
    }
    const std::string problem =
        files::takeLockedLines(folder, files::baseName(path), kPendingLimit, [&](const std::vector<std::string>& lines) {
            // Runs with the file's lines while it is locked, and the lines it returns are the ones
            // that stay in the file.
            std::vector<Record> rows;
            std::vector<std::string> unreadable;
            for (const std::string& line : lines) {
                if (auto r = fromJsonLine(line))
                    rows.push_back(std::move(*r));
                else
                    unreadable.push_back(line);
            }
            store.insert(rows);  // throws: the file stays as it was
            // The counts are set only after the insert returns, so a throw leaves moved at zero.
            moved.rows = rows.size();
            moved.unreadable = unreadable.size();
            return unreadable;
        });
    // A problem that takeLockedLines reports itself also surfaces as a StoreError, like a refusal
    // by the store.
    if (!problem.empty())
        throw StoreError(problem);
    return moved;
}

}  // namespace tolvan::history
