// Shared backups on the PostgreSQL server. Every value goes as a bound parameter.

#include "history/shared_backups.h"

#include <cerrno>
#include <cstdlib>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "files/line_queue.h"
#include "history/postgres_connection.h"
#include "history/schema.h"
#include "history/sha256.h"

namespace tolvan::history {

namespace {

// The ten columns come in the order backupAt reads them; fetch appends d.content as column 10.
constexpr const char* kListColumns =
    "b.id, b.serial, b.taken_ms, b.archive_name, b.tempcomp, b.host, b.user_name, b.program_version, b.sha256,"
    " d.codeplug_bytes";

// A parameter: nothing for NULL.
using Param = std::optional<std::string>;

// An empty text is sent as a NULL parameter, not as an empty string.
Param text(const std::string& s) { return s.empty() ? Param() : Param(s); }

class PostgresBackups : public SharedBackups {
public:
    PostgresBackups(const Location& where, const StoreOptions& options)
        : conn_(connectPostgres(where.url, options.connectTimeoutS))
    {
        // Any version but the current one, including 0 for a fresh database, goes through
        // openStore before the first backup query.
        if (version() != kSchemaVersion)
            openStore(where, options);  // creates or migrates the schema, under the history's own lock
    }

    void add(const std::vector<SharedBackup>& backups) override
    {
        if (backups.empty())
            return;
        // The inserts for all backups run in one transaction, so a failure stores none of them. A
        // data row is kept once per (serial, SHA-256), so a second backup with the same memory
        // content adds only a tolvan_backups row. Because of ON CONFLICT DO NOTHING, offering the
        // same backup again, e.g. from a queue moved twice, changes nothing.
        transaction([&] {
            for (const SharedBackup& b : backups) {
                run("INSERT INTO tolvan_backup_data (serial, sha256, codeplug_bytes, content) VALUES ($1, $2, $3, $4)"
                    " ON CONFLICT (serial, sha256) DO NOTHING",
                    {b.serial, b.sha256, std::to_string(b.codeplugBytes), b.content});
                run("INSERT INTO tolvan_backups (id, serial, sha256, taken_ms, archive_name, tempcomp, host, user_name,"
                    " program_version) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (id) DO NOTHING",
                    {b.id, b.serial, b.sha256, std::to_string(b.takenMs), text(b.archiveName), text(b.tempComp),
                     text(b.host), text(b.user), text(b.programVersion)});
            }
        });
    }

    std::vector<SharedBackup> list(const std::string& serial) override
    {
        const std::string from = std::string("SELECT ") + kListColumns
            + " FROM tolvan_backups b JOIN tolvan_backup_data d ON d.serial = b.serial AND d.sha256 = b.sha256";
        // Rows come oldest first, with ties broken by id; an empty serial lists the backups of
        // every radio.
        Result res = serial.empty() ? run(from + " ORDER BY b.taken_ms, b.id", {})
                                    : run(from + " WHERE b.serial = $1 ORDER BY b.taken_ms, b.id", {serial});
        std::vector<SharedBackup> out;
        for (int row = 0; row < PQntuples(res.get()); ++row)
            out.push_back(backupAt(res.get(), row));
        return out;
    }

    std::optional<SharedBackup> fetch(const std::string& id) override
    {
        Result res = run(std::string("SELECT ") + kListColumns
                             + ", d.content FROM tolvan_backups b JOIN tolvan_backup_data d"
                               " ON d.serial = b.serial AND d.sha256 = b.sha256 WHERE b.id = $1",
                         {id});
        // No row for this id gives nothing.
        if (PQntuples(res.get()) != 1)
            return std::nullopt;
        SharedBackup b = backupAt(res.get(), 0);
        b.content = PQgetvalue(res.get(), 0, 10);
        return b;
    }

    void remove(const std::vector<std::string>& ids, const std::vector<Record>& rows) override
    {
        const std::string insertRow = "INSERT INTO tolvan_operations (" + schema::columnList() + ") VALUES ("
            + schema::placeholders("$") + ") ON CONFLICT (id) DO NOTHING";
        transaction([&] {
            for (const std::string& id : ids) {
                // RETURNING yields the serial and SHA-256 of the removed backup, so its data row
                // can be deleted as well, but only when no other backup still refers to it.
                Result gone = run("DELETE FROM tolvan_backups WHERE id = $1 RETURNING serial, sha256", {id});
                for (int row = 0; row < PQntuples(gone.get()); ++row)
                    run("DELETE FROM tolvan_backup_data d WHERE d.serial = $1 AND d.sha256 = $2 AND NOT EXISTS"
                        " (SELECT 1 FROM tolvan_backups b WHERE b.serial = d.serial AND b.sha256 = d.sha256)",
                        {std::string(PQgetvalue(gone.get(), row, 0)), std::string(PQgetvalue(gone.get(), row, 1))});
            }
            // The given records go into tolvan_operations within the same transaction, so the
            // removals and their history rows commit or roll back together; an id already present
            // is skipped.
            for (const Record& r : rows) {
                std::vector<Param> params;
                for (const schema::Value& v : schema::values(r))
                    params.push_back(v.kind == schema::Value::Kind::Null ? Param()
                                     : v.kind == schema::Value::Kind::Int ? Param(std::to_string(v.i))
                                                                          : Param(v.s));
                run(insertRow, params);
            }
        });
    }

private:
    static SharedBackup backupAt(PGresult* res, int row)
    {
        // A NULL reads back as an empty text, and strtoll turns an empty text into 0.
        const auto s = [&](int col) { return std::string(PQgetisnull(res, row, col) ? "" : PQgetvalue(res, row, col)); };
        SharedBackup b;
        b.id = s(0);
        b.serial = s(1);
        b.takenMs = std::strtoll(s(2).c_str(), nullptr, 10);
        b.archiveName = s(3);
        b.tempComp = s(4);
        b.host = s(5);
        b.user = s(6);
        b.programVersion = s(7);
        b.sha256 = s(8);
        b.codeplugBytes = std::strtoll(s(9).c_str(), nullptr, 10);
        return b;
    }

    template <typename F>
    void transaction(F body)
    {
        // A StoreError from the body or from COMMIT sends ROLLBACK directly through PQexec, so no
        // error from the rollback replaces the original one, which is then rethrown.
        run("BEGIN", {});
        try {
            body();
            run("COMMIT", {});
        } catch (const StoreError&) {
            PQclear(PQexec(conn_.get(), "ROLLBACK"));
            throw;
        }
    }

    Result run(const std::string& sql, const std::vector<Param>& params)
    {
        std::vector<const char*> pointers;
        for (const Param& p : params)
            pointers.push_back(p ? p->c_str() : nullptr);
        Result res(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                                pointers.empty() ? nullptr : pointers.data(), nullptr, nullptr, 0),
                   PQclear);
        // A null result counts as fatal, and the connection's own error message is used instead.
        const ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            throw StoreError(trimmed(res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn_.get())));
        return res;
    }

    // 0 when the schema table is not there yet.
    int version()
    {
        Result res(PQexec(conn_.get(), "SELECT version FROM tolvan_history_schema"), PQclear);
        // A failed query or a row count other than one reads as 0.
        if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1)
            return 0;
        return std::atoi(PQgetvalue(res.get(), 0, 0));
    }

    Connection conn_;
};

const char* const kQueueFields[] = {"id", "serial", "archive_name", "tempcomp", "host", "user_name",
                                    "program_version", "sha256", "content"};

}  // namespace

// A backup is intact only when its SHA-256 is set and equals the hash of its content, so an empty
// sha256 always fails.
bool SharedBackup::intact() const { return !sha256.empty() && sha256Hex(content) == sha256; }

std::unique_ptr<SharedBackups> openSharedBackups(const Location& where, const StoreOptions& options)
{
    // Only a PostgreSQL history holds the shared tables.
    if (where.engine != Location::Engine::Postgres)
        throw StoreError("shared backups need a PostgreSQL history");
    return std::make_unique<PostgresBackups>(where, options);
}

std::string backupQueuePath(const Location& where)
{
    const std::string suffix = ".pending.jsonl";
    const std::string& p = where.pendingPath;
    // The queue sits beside the pending file: "history.pending.jsonl" gives
    // "history-backups.pending.jsonl", and a path without that suffix just gets "-backups"
    // appended.
    if (p.size() > suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
        return p.substr(0, p.size() - suffix.size()) + "-backups.pending.jsonl";
    return p + "-backups";
}

std::string toQueueLine(const SharedBackup& b)
{
    nlohmann::json j = nlohmann::json::object();
    const std::string* values[] = {&b.id, &b.serial, &b.archiveName, &b.tempComp, &b.host, &b.user,
                                   &b.programVersion, &b.sha256, &b.content};
    // kQueueFields and the pointer array must list the fields in the same order; the two numbers
    // are added separately, as JSON integers.
    for (std::size_t i = 0; i < std::size(kQueueFields); ++i)
        j[kQueueFields[i]] = *values[i];
    j["taken_ms"] = b.takenMs;
    j["codeplug_bytes"] = b.codeplugBytes;
    // A name that is no UTF-8 becomes U+FFFD rather than losing the backup; the bytes themselves are ASCII.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<SharedBackup> fromQueueLine(const std::string& line)
{
    // With exceptions turned off, bad JSON parses to a discarded value, so a broken line gives
    // nothing instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    SharedBackup b;
    std::string* values[] = {&b.id, &b.serial, &b.archiveName, &b.tempComp, &b.host, &b.user,
                             &b.programVersion, &b.sha256, &b.content};
    for (std::size_t i = 0; i < std::size(kQueueFields); ++i) {
        const auto it = j.find(kQueueFields[i]);
        if (it == j.end() || !it->is_string())
            return std::nullopt;
        *values[i] = it->get<std::string>();
    }
    // Every text field must be present and a string, and both numbers must be integers; one
    // missing or mistyped field rejects the whole line.
    for (const char* key : {"taken_ms", "codeplug_bytes"})
        if (!j.contains(key) || !j[key].is_number_integer())
            return std::nullopt;
    b.takenMs = j["taken_ms"].get<std::int64_t>();
    b.codeplugBytes = j["codeplug_bytes"].get<std::int64_t>();
    // A line spoilt on the disk must not reach the server as a good backup.
    if (b.id.empty() || b.serial.empty() || !b.intact())
        return std::nullopt;
    return b;
}

std::string queueBackup(const Location& where, const SharedBackup& b)
{
    const std::string path = backupQueuePath(where);
    const files::Folder folder = openFolderOf(where, path, true);
    // Folder problems come back as text, not as exceptions.
    if (!folder.ok())
        return folder.problem();
    return files::appendLockedLine(folder, files::baseName(path), toQueueLine(b));
}

// A queue of some thousand backups, days of a bench's work while the server is away.
constexpr std::size_t kQueueLimit = std::size_t{256} << 20;

MovedBackups moveQueuedBackups(const Location& where, SharedBackups& shared)
{
    MovedBackups moved;
    const std::string path = backupQueuePath(where);
    const files::Folder folder = openFolderOf(where, path, false);
    if (!folder.ok()) {
        // A missing folder means nothing was ever queued, so there is nothing to move.
        if (folder.error() == ENOENT)
            return moved;
        throw StoreError(folder.problem());
    }
    // Lines that fail to parse or fail their checks are collected as kept and counted as
    // unreadable. The readable ones go to the server in a single add().
    const std::string problem = files::takeLockedLines(folder, files::baseName(path), kQueueLimit, [&](const std::vector<std::string>& lines) {
        std::vector<SharedBackup> backups;
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            if (auto b = fromQueueLine(line))
                backups.push_back(std::move(*b));
            else
                kept.push_back(line);
        }
        shared.add(backups);  // throws: the queue stays as it was
        // The counts are set only after add() returns, so a thrown StoreError leaves them at zero.
        moved.moved = backups.size();
        moved.unreadable = kept.size();
        return kept;
    });
    // A non-empty problem text from taking the lines becomes a StoreError.
    if (!problem.empty())
        throw StoreError(problem);
    return moved;
}

}  // namespace tolvan::history
