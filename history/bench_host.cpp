/*
 * Names the bench: a non-empty TOLVAN_BENCH_HOST wins, otherwise the host name from gethostname,
 * or empty when that call fails.
 */
#include "history/bench_host.h"

#include <cstdlib>

#include <unistd.h>

namespace tolvan::history {

std::string benchHost()
{
    if (const char* named = std::getenv("TOLVAN_BENCH_HOST"); named && named[0])
        return named;
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
    // cut short.
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

}  // namespace tolvan::history
