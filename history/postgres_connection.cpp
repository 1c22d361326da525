/*
 * Opens the history's PostgreSQL connection with a timeout and an application name, and turns
 * libpq messages into one-line, password-masked texts for StoreError.
 */
#include "history/postgres_connection.h"

#include "history/location.h"
#include "history/store.h"

namespace tolvan::history {

Connection connectPostgres(const std::string& url, int connectTimeoutS)
{
    const std::string timeout = std::to_string(connectTimeoutS);
    // Keywords after dbname would override the URL's; these come first so the URL wins.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    // The trailing 1 (expand_dbname) makes libpq read the dbname value as a connection string, so
    // the URL supplies host, user and database.
    const char* values[] = {timeout.c_str(), "tolvan", url.c_str(), nullptr};
    Connection conn(PQconnectdbParams(keys, values, 1), PQfinish);
    // A null connection means libpq could not allocate one at all.
    if (!conn)
        throw StoreError("out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw StoreError(trimmed(PQerrorMessage(conn.get())));
    // Server notices are dropped instead of reaching libpq's default printer on stderr.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

std::string trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return maskPassword(s);
}

}  // namespace tolvan::history
