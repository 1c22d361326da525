#pragma once
// One connection to the history's PostgreSQL server, made the same way for
// the rows and for the shared backups.

#include <memory>
#include <string>

#include <libpq-fe.h>

namespace tolvan::history {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Connected, or throws StoreError with the server's reason (password masked).
Connection connectPostgres(const std::string& url, int connectTimeoutS);

// A message of libpq without its line end, any password masked.
std::string trimmed(const char* text);

}  // namespace tolvan::history
