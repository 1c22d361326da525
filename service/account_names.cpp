#include "service/account_names.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "discovery/host_access.h"

namespace tolvan {

namespace {
// Big enough for any ordinary entry; a group with thousands of members asks for more.
constexpr std::size_t kFirstBuffer = 4096;
constexpr std::size_t kLargestBuffer = 1 << 20;
}  // namespace

std::string effectiveUserName() { return userNameOf(geteuid()); }

std::string userNameOf(uid_t uid)
{
    for (std::size_t size = kFirstBuffer; size <= kLargestBuffer; size *= 4) {
        std::vector<char> buffer(size);
        passwd pw{};
        passwd* found = nullptr;
        const int error = getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
        if (error == 0 && found)
            return found->pw_name;
        if (error != ERANGE)
            break;
    }
    return std::to_string(uid);
}

std::string groupNameOf(gid_t gid) { return discovery::groupName(gid, discovery::HostRoots{}); }

}  // namespace tolvan
