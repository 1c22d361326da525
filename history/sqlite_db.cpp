/*
 * Wraps SQLite's C interface for the history store. SqliteDb opens and owns one connection, and
 * prepare hands out SqliteStatement objects that keep a pointer back to it, so that any failing
 * call throws StoreError carrying the connection's message; a statement must therefore not outlive
 * its SqliteDb. A statement is bound (indexes from 1), stepped row by row, read by column, then
 * reset before it is bound again.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

#include "history/store.h"

namespace tolvan::history {

// NOMUTEX leaves the connection without its own locking, so one SqliteDb must be used from one
// thread at a time.
SqliteDb::SqliteDb(const std::string& path, int busyTimeoutMs) : path_(path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite normally returns a handle even when opening fails, and that handle carries the
        // message; only without a handle is the text of the code used. The handle is closed either
        // way, because the destructor never runs for a throwing constructor.
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(why);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A database locked by another process is retried for up to busyTimeoutMs before the call
    // fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

// close_v2 postpones the real close until every statement is finalized, and it does nothing on a
// null handle.
SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

void SqliteDb::fail(int code) const
{
    const char* msg = sqlite3_errmsg(db_);
    // An empty message falls back to SQLite's generic text for the code.
    throw StoreError(msg && *msg ? msg : sqlite3_errstr(code));
}

void SqliteDb::exec(const std::string& sql)
{
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

SqliteStatement SqliteDb::prepare(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
    return SqliteStatement(*this, stmt);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::bind(int index, const schema::Value& v)
{
    int rc = SQLITE_OK;
    switch (v.kind) {
    case schema::Value::Kind::Null:
        rc = sqlite3_bind_null(stmt_, index);
        break;
    case schema::Value::Kind::Int:
        rc = sqlite3_bind_int64(stmt_, index, v.i);
        break;
    case schema::Value::Kind::Text:
        // SQLITE_TRANSIENT makes SQLite copy the text, so v may go away right after binding.
        rc = sqlite3_bind_text(stmt_, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK)
        db_->fail(rc);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail(rc);
}

void SqliteStatement::reset()
{
    // reset keeps bindings, so they are cleared to NULL here; a reused statement then carries
    // nothing over from the previous row.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteDb::changes() const { return sqlite3_changes(db_); }

schema::Value SqliteStatement::column(int index) const
{
    schema::Value v;
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
        break;
    case SQLITE_INTEGER:
        v.kind = schema::Value::Kind::Int;
        v.i = sqlite3_column_int64(stmt_, index);
        break;
    // Float and blob columns land here too, read as text. The length comes from column_bytes,
    // taken after the text, so bytes past an embedded NUL are kept.
    default: {
        v.kind = schema::Value::Kind::Text;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        v.s.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
        break;
    }
    }
    return v;
}

std::int64_t SqliteStatement::columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

}  // namespace tolvan::history
