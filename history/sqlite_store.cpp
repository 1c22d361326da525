// The SQLite engine: one file on this machine, WAL journal so that readers
// never block the writer, a busy timeout so that concurrent tolvan processes
// wait their turn instead of failing.

#include <cstdio>

#include "files/write_file.h"
#include "history/query_sql.h"
#include "history/sqlite_db.h"
#include "history/store.h"
#include "history/texts.h"

namespace tolvan::history {

namespace {

class SqliteStore : public Store {
public:
    SqliteStore(const std::string& path, int busyTimeoutMs) : db_(path, busyTimeoutMs)
    {
        db_.exec("PRAGMA journal_mode=WAL");
        if (version() != kSchemaVersion)
            migrate();
    }

    int schemaVersion() override { return version(); }

    void insert(const std::vector<Record>& rows) override
    {
        if (rows.empty())
            return;
        const std::string marks = schema::placeholders("?");
        Transaction t(db_);
        SqliteStatement insert = db_.prepare("INSERT INTO tolvan_operations (" + schema::columnList() + ") VALUES (" + marks
                                             + ") ON CONFLICT (id) DO NOTHING");
        SqliteStatement stored = db_.prepare("SELECT " + schema::columnList() + " FROM tolvan_operations WHERE id = ?1");
        for (const Record& r : rows) {
            const std::vector<schema::Value> asWritten = schema::values(r);
            std::vector<schema::Value> values = asWritten;
            for (int attempt = 1;; ++attempt) {
                for (std::size_t i = 0; i < values.size(); ++i)
                    insert.bind(static_cast<int>(i + 1), values[i]);
                insert.step();
                insert.reset();
                if (db_.changes() > 0 || storedRow(stored, values[0]) == values)
                    break;  // stored now, or this very row was stored before
                if (attempt == schema::kIdAttempts)
                    throw StoreError(texts::kIdsTaken);
                values[0].s = schema::idAfterConflict(asWritten, attempt);
            }
        }
        t.commit();
    }

    std::vector<Record> query(const Query& q) override
    {
        const BuiltQuery b = buildQuery(q, [](int n) { return "?" + std::to_string(n); });
        SqliteStatement select = db_.prepare(b.sql);
        for (std::size_t i = 0; i < b.params.size(); ++i)
            select.bind(static_cast<int>(i + 1), b.params[i]);
        std::vector<Record> rows;
        const int n = static_cast<int>(schema::columns().size());
        std::vector<schema::Value> values(static_cast<std::size_t>(n));
        while (select.step()) {
            for (int i = 0; i < n; ++i)
                values[static_cast<std::size_t>(i)] = select.column(i);
            rows.push_back(schema::fromValues(values));
        }
        return rows;
    }

private:
    // The values of the row stored under id; none when there is none.
    static std::vector<schema::Value> storedRow(SqliteStatement& select, const schema::Value& id)
    {
        std::vector<schema::Value> values;
        select.bind(1, id);
        if (select.step())
            for (std::size_t i = 0; i < schema::columns().size(); ++i)
                values.push_back(select.column(static_cast<int>(i)));
        select.reset();
        return values;
    }

    // Rolled back unless committed; BEGIN IMMEDIATE takes the write lock at once,
    // so a busy database is waited for here and not halfway through.
    class Transaction {
    public:
        explicit Transaction(SqliteDb& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
        ~Transaction()
        {
            if (!done_) {
                try {
                    db_.exec("ROLLBACK");
                } catch (const StoreError&) {
                    // The failure that got us here is the one reported.
                }
            }
        }
        void commit()
        {
            db_.exec("COMMIT");
            done_ = true;
        }

    private:
        SqliteDb& db_;
        bool done_ = false;
    };

    int version()
    {
        SqliteStatement s = db_.prepare("PRAGMA user_version");
        return s.step() ? static_cast<int>(s.columnInt(0)) : 0;
    }

    void migrate()
    {
        Transaction t(db_);
        int v = version();  // again: another process may have migrated meanwhile
        if (v > kSchemaVersion) {
            char why[128];
            std::snprintf(why, sizeof why, texts::kSchemaTooNew, v, kSchemaVersion);
            throw StoreError(why);
        }
        if (v == 0) {
            for (const auto& sql : schema::kVersion1)
                db_.exec(sql);
            v = 1;
        }
        for (; v < kSchemaVersion; ++v)
            for (const auto& sql : schema::kMigrations[static_cast<std::size_t>(v - 1)])
                db_.exec(sql);
        db_.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
        t.commit();
    }

    SqliteDb db_;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const Location& where, int busyTimeoutMs)
{
    const files::Folder folder = openFolderOf(where, where.path, true);
    if (std::string why = files::makePrivateFile(folder, files::baseName(where.path)); !why.empty())
        throw StoreError(why);
    return std::make_unique<SqliteStore>(where.path, busyTimeoutMs);
}

}  // namespace tolvan::history
