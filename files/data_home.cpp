/*
 * Finds the user's data folder from XDG_DATA_HOME, HOME or the effective user's passwd entry,
 * accepting only absolute paths.
 */
#include "files/data_home.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "files/texts.h"

namespace tolvan::files {

namespace {

std::string passwdHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit; 16384 bytes is used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

}  // namespace

std::string dataHome(std::string* why)
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* env = std::getenv("HOME");
    std::string home = env && env[0] == '/' ? env : passwdHome();
    // A home of "/" gives "/.local/share" rather than "//.local/share"; a relative XDG_DATA_HOME
    // or HOME is ignored.
    if (!home.empty() && home[0] == '/')
        return (home == "/" ? std::string() : home) + "/.local/share";
    if (why)
        *why = texts::kNoDataHome;
    return {};
}

}  // namespace tolvan::files
