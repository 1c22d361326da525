#pragma once
// The history store: one small interface, two engines (a SQLite file on one
// machine, a PostgreSQL server shared by the benches of a centre).

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/location.h"
#include "history/record.h"

namespace tolvan::history {

// The schema the program writes; older versions are migrated when opened.
inline constexpr int kSchemaVersion = 4;

// Anything that keeps a row out of the store: unreachable, locked, full, corrupt.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    virtual ~Store() = default;
    // All rows in one transaction. A row stored before (moved twice from the
    // pending file) is skipped; a different row under a taken id is stored
    // under another (schema::idAfterConflict), never dropped.
    virtual void insert(const std::vector<Record>& rows) = 0;
    // Newest first.
    virtual std::vector<Record> query(const Query& q) = 0;
    virtual int schemaVersion() = 0;
};

struct StoreOptions {
    int busyTimeoutMs = 5000;    // SQLite: how long a locked database is waited for
    int connectTimeoutS = 5;     // PostgreSQL: how long a server is waited for
};

// Opens (creating or migrating the schema) or throws StoreError.
std::unique_ptr<Store> openStore(const Location& where, const StoreOptions& options = {});

}  // namespace tolvan::history
