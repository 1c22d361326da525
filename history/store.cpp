/*
 * Picks the engine from the location: a PostgreSQL location opens the server with its connect
 * timeout, any other opens the SQLite file with its busy timeout.
 */
#include "history/store.h"

namespace tolvan::history {

std::unique_ptr<Store> openSqliteStore(const Location& where, int busyTimeoutMs);
std::unique_ptr<Store> openPostgresStore(const std::string& url, int connectTimeoutS);

std::unique_ptr<Store> openStore(const Location& where, const StoreOptions& options)
{
    if (where.engine == Location::Engine::Postgres)
        return openPostgresStore(where.url, options.connectTimeoutS);
    return openSqliteStore(where, options.busyTimeoutMs);
}

}  // namespace tolvan::history
