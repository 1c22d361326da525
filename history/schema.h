#pragma once
// The table both engines keep, in SQL both understand, and how a Record maps
// onto its columns. Version 1 is the first layout; a new database is created
// as version 1 and migrated, so old and new files take the same path.

#include <cstdint>
#include <string>
#include <vector>

#include "history/record.h"

namespace tolvan::history::schema {

inline const std::vector<std::string> kVersion1 = {
    "CREATE TABLE IF NOT EXISTS tolvan_operations ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL, duration_ms BIGINT NOT NULL,"
    " host TEXT, user_name TEXT, program TEXT, program_version TEXT,"
    " device TEXT, serial TEXT, command TEXT NOT NULL,"
    " archive_path TEXT, archive_sha256 TEXT, archive_bytes BIGINT,"
    " backup_path TEXT, verify_result TEXT,"
    " outcome TEXT NOT NULL, error_class TEXT, error_code INTEGER, cause TEXT)",
    "CREATE INDEX IF NOT EXISTS tolvan_operations_started ON tolvan_operations (started_ms)",
};

// Migrations: entry i takes version i + 1 to version i + 2.
inline const std::vector<std::vector<std::string>> kMigrations = {
    {
        "ALTER TABLE tolvan_operations ADD COLUMN device_by_id TEXT",
        "ALTER TABLE tolvan_operations ADD COLUMN tempcomp_before TEXT",
        "ALTER TABLE tolvan_operations ADD COLUMN tempcomp_after TEXT",
        "CREATE INDEX IF NOT EXISTS tolvan_operations_serial ON tolvan_operations (serial, started_ms)",
        "CREATE INDEX IF NOT EXISTS tolvan_operations_command ON tolvan_operations (command, started_ms)",
    },
    {
        "ALTER TABLE tolvan_operations ADD COLUMN frames_written BIGINT",
        "ALTER TABLE tolvan_operations ADD COLUMN frames_skipped BIGINT",
        "ALTER TABLE tolvan_operations ADD COLUMN bytes_written BIGINT",
    },
    // Shared backups: a radio's memory bytes once per (serial, SHA-256), and
    // one row per backup taken. Only the PostgreSQL history fills them.
    {
        "CREATE TABLE IF NOT EXISTS tolvan_backup_data ("
        " serial TEXT NOT NULL, sha256 TEXT NOT NULL, codeplug_bytes BIGINT NOT NULL, content TEXT NOT NULL,"
        " PRIMARY KEY (serial, sha256))",
        "CREATE TABLE IF NOT EXISTS tolvan_backups ("
        " id TEXT PRIMARY KEY NOT NULL, serial TEXT NOT NULL, sha256 TEXT NOT NULL, taken_ms BIGINT NOT NULL,"
        " archive_name TEXT, tempcomp TEXT, host TEXT, user_name TEXT, program_version TEXT,"
        " FOREIGN KEY (serial, sha256) REFERENCES tolvan_backup_data (serial, sha256))",
        "CREATE INDEX IF NOT EXISTS tolvan_backups_serial ON tolvan_backups (serial, taken_ms)",
    },
};

// A column value: NULL, an integer or a text.
struct Value {
    enum class Kind { Null, Int, Text } kind = Kind::Null;
    std::int64_t i = 0;
    std::string s;
    bool operator==(const Value&) const = default;
};

// The columns of the current version, in the order values() gives them.
const std::vector<std::string>& columns();
std::vector<Value> values(const Record& r);
Record fromValues(const std::vector<Value>& v);

// A row whose id another row already holds is stored under this id instead:
// taken from the row's values, so the same row moved twice from the pending
// file still lands once. row: as first written; attempt counts from 1 for
// each further clash.
std::string idAfterConflict(const std::vector<Value>& row, int attempt);
// Clashes with other rows a row may meet before the store gives up on it.
inline constexpr int kIdAttempts = 4;

// "a, b, c"
std::string columnList();
// One numbered parameter a column, in order: "$1, $2, ..." for mark "$", "?1, ?2, ..." for "?".
std::string placeholders(const char* mark);

}  // namespace tolvan::history::schema
