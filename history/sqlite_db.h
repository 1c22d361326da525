#pragma once
// A thin owner of SQLite's C handles: the connection and prepared statements
// are closed on every path, and every error becomes a StoreError.

#include <cstdint>
#include <string>

#include "history/schema.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvan::history {

class SqliteStatement;

class SqliteDb {
public:
    SqliteDb(const std::string& path, int busyTimeoutMs);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void exec(const std::string& sql);
    SqliteStatement prepare(const std::string& sql);
    // Throws StoreError naming the database and SQLite's message.
    [[noreturn]] void fail(int code) const;
    sqlite3* handle() const { return db_; }
    // Rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(const SqliteDb& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    void bind(int index, const schema::Value& v);
    // true while a row is there.
    bool step();
    void reset();
    schema::Value column(int index) const;
    std::int64_t columnInt(int index) const;

private:
    const SqliteDb* db_;
    sqlite3_stmt* stmt_;
};

}  // namespace tolvan::history
