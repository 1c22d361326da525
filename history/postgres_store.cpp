// The PostgreSQL engine: the same table on a server that the benches of a
// service centre share. Every value goes as a bound parameter.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <libpq-fe.h>

#include "history/location.h"
#include "history/postgres_connection.h"
#include "history/query_sql.h"
#include "history/store.h"
#include "history/texts.h"

namespace tolvan::history {

namespace {

// Any number, the same in every tolvan: serialises schema creation between benches.
constexpr const char* kSchemaLockKey = "7315002101";

class PostgresStore : public Store {
public:
    // Connecting throws StoreError on failure, and a schema not at kSchemaVersion is migrated
    // before the store is used.
    PostgresStore(const std::string& url, int connectTimeoutS) : conn_(connectPostgres(url, connectTimeoutS))
    {
        if (currentVersion() != kSchemaVersion)
            migrate();
    }

    int schemaVersion() override { return currentVersion(); }

    void insert(const std::vector<Record>& rows) override
    {
        // An empty batch opens no transaction.
        if (rows.empty())
            return;
        const std::string marks = schema::placeholders("$");
        const std::string sql = "INSERT INTO tolvan_operations (" + schema::columnList() + ") VALUES (" + marks
            + ") ON CONFLICT (id) DO NOTHING";
        const std::string select = "SELECT " + schema::columnList() + " FROM tolvan_operations WHERE id = $1";
        exec("BEGIN");
        try {
            for (const Record& r : rows) {
                const std::vector<schema::Value> asWritten = schema::values(r);
                std::vector<schema::Value> values = asWritten;
                for (int attempt = 1;; ++attempt) {
                    const Result inserted = run(sql, values);
                    // PQcmdTuples gives the count of affected rows as text; anything but "0" means
                    // the row went in.
                    if (std::string(PQcmdTuples(inserted.get())) != "0")
                        break;
                    // Another row's id, unless this very row was stored before.
                    const Result there = run(select, {values[0]});
                    // An identical stored row means this very record is already in, so it is not
                    // written a second time.
                    if (PQntuples(there.get()) == 1 && rowValues(there.get(), 0) == values)
                        break;
                    if (attempt == schema::kIdAttempts)
                        throw StoreError(texts::kIdsTaken);
                    // Each retry takes a new id derived from the row as written and the attempt
                    // number; after kIdAttempts clashes the whole batch fails.
                    values[0].s = schema::idAfterConflict(asWritten, attempt);
                }
            }
            exec("COMMIT");
        } catch (const StoreError&) {
            // Rolling back drops the rows inserted earlier in this batch as well; the rollback's
            // result is freed unchecked, because the first error is rethrown.
            PQclear(PQexec(conn_.get(), "ROLLBACK"));
            throw;
        }
    }

    std::vector<Record> query(const Query& q) override
    {
        // buildQuery gets "$n" as the mark for its nth parameter, which is PostgreSQL's numbering.
        const BuiltQuery b = buildQuery(q, [](int n) { return "$" + std::to_string(n); });
        Result res = run(b.sql, b.params);
        std::vector<Record> rows;
        for (int row = 0; row < PQntuples(res.get()); ++row)
            rows.push_back(schema::fromValues(rowValues(res.get(), row)));
        return rows;
    }

private:
    // A row selected with every column, in schema order.
    static std::vector<schema::Value> rowValues(const PGresult* res, int row)
    {
        const int n = PQnfields(res);
        std::vector<schema::Value> values(static_cast<std::size_t>(n));
        for (int col = 0; col < n; ++col) {
            schema::Value& v = values[static_cast<std::size_t>(col)];
            if (PQgetisnull(res, row, col))
                continue;
            const char* text = PQgetvalue(res, row, col);
            // The kind comes from the column's name in the schema, not from the server's column
            // type, so this relies on result column col being schema column col.
            if (isIntegerColumn(col)) {
                v.kind = schema::Value::Kind::Int;
                v.i = std::strtoll(text, nullptr, 10);
            } else {
                v.kind = schema::Value::Kind::Text;
                v.s = text;
            }
        }
        return values;
    }

    static bool isIntegerColumn(int col)
    {
        const std::string& name = schema::columns()[static_cast<std::size_t>(col)];
        // A name of three characters or fewer is never an integer; otherwise any name ending in
        // _ms counts, plus the five counters listed.
        return name.size() > 3
            && (name.ends_with("_ms") || name == "archive_bytes" || name == "error_code" || name == "frames_written"
                || name == "frames_skipped" || name == "bytes_written");
    }

    Result exec(const std::string& sql)
    {
        Result res(PQexec(conn_.get(), sql.c_str()), PQclear);
        check(res);
        return res;
    }

    Result run(const std::string& sql, const std::vector<schema::Value>& params)
    {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (params[i].kind == schema::Value::Kind::Null)
                continue;
            // texts holds the strings until PQexecParams returns, and a Null value keeps a null
            // pointer, which libpq sends as SQL NULL.
            texts[i] = params[i].kind == schema::Value::Kind::Int ? std::to_string(params[i].i) : params[i].s;
            pointers[i] = texts[i].c_str();
        }
        // With no types given the server infers each parameter's type, and result format 0 asks
        // for the text results that rowValues and currentVersion parse.
        Result res(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr, pointers.data(),
                                nullptr, nullptr, 0),
                   PQclear);
        check(res);
        return res;
    }

    void check(const Result& res)
    {
        // A null result, which libpq gives when it cannot run the command at all, counts as fatal,
        // and the message then comes from the connection.
        const ExecStatusType s = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
            throw StoreError(trimmed(res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn_.get())));
    }

    // 0 when the schema table is not there yet.
    int currentVersion()
    {
        Result res(PQexec(conn_.get(), "SELECT version FROM tolvan_history_schema"), PQclear);
        // Any failure, a missing table or anything but exactly one row reads as 0, which sends the
        // constructor into migrate.
        if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1)
            return 0;
        return std::atoi(PQgetvalue(res.get(), 0, 0));
    }

    void migrate()
    {
        exec("BEGIN");
        try {
            // The transaction-scoped advisory lock makes benches that migrate at the same moment
            // take turns, and COMMIT or ROLLBACK releases it.
            exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLockKey + ")");
            exec("CREATE TABLE IF NOT EXISTS tolvan_history_schema (version integer NOT NULL)");
            // The version is read again under the lock: when another bench has just migrated,
            // nothing is left to do but write the version.
            Result res = exec("SELECT version FROM tolvan_history_schema");
            const bool hasRow = PQntuples(res.get()) > 0;
            int v = hasRow ? std::atoi(PQgetvalue(res.get(), 0, 0)) : 0;
            // A database newer than this program knows is refused rather than changed.
            if (v > kSchemaVersion) {
                char why[128];
                std::snprintf(why, sizeof why, texts::kSchemaTooNew, v, kSchemaVersion);
                throw StoreError(why);
            }
            // Version 0 gets the whole version-1 schema, then kMigrations[v-1] takes v to v+1:
            // from 1, with kSchemaVersion 3, entries 0 and 1 run.
            if (v == 0) {
                for (const auto& sql : schema::kVersion1)
                    exec(sql);
                v = 1;
            }
            for (; v < kSchemaVersion; ++v)
                for (const auto& sql : schema::kMigrations[static_cast<std::size_t>(v - 1)])
                    exec(sql);
            schema::Value version;
            version.kind = schema::Value::Kind::Int;
            version.i = kSchemaVersion;
            // hasRow picks UPDATE or INSERT, so the table keeps a single version row.
            run(hasRow ? "UPDATE tolvan_history_schema SET version = $1" : "INSERT INTO tolvan_history_schema VALUES ($1)",
                {version});
            exec("COMMIT");
        } catch (const StoreError&) {
            PQclear(PQexec(conn_.get(), "ROLLBACK"));
            throw;
        }
    }

    Connection conn_;
};

}  // namespace

std::unique_ptr<Store> openPostgresStore(const std::string& url, int connectTimeoutS)
{
    return std::make_unique<PostgresStore>(url, connectTimeoutS);
}

}  // namespace tolvan::history
