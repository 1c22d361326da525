#include "history/bench_host.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace tolvan::history {

std::string benchHost()
{
    if (const char* named = std::getenv("TOLVAN_BENCH_HOST"); named && named[0])
        return named;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string benchUser()
{
    // The reentrant form: several radios' workers finish at the same time.
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(geteuid());
}

}  // namespace tolvan::history
