#pragma once
// Who the user is and whether that user may open a device file: the facts
// behind "not in the device's group" and "added but not logged in again".

#include <string>
#include <vector>

#include <sys/types.h>

#include "discovery/host_roots.h"

namespace tolvan::discovery {

struct HostIdentity {
    uid_t uid = 0;
    std::string user;
    // The groups this process runs with (the session's, fixed at login).
    std::vector<gid_t> sessionGroups;
    // The groups the group database gives the user now.
    std::vector<gid_t> databaseGroups;

    static HostIdentity current(const HostRoots& roots);
};

struct DeviceAccess {
    bool exists = false;
    uid_t owner = 0;
    gid_t group = 0;
    std::string groupName;
    unsigned mode = 0;
    bool mayOpen = false;
    // Read and write for the group but not for others: the group is the way in.
    bool groupGrantsAccess = false;
    bool inSessionGroup = false;
    bool inDatabaseGroup = false;
};

// From the file's owner, group and mode (symbolic links followed), the way
// the kernel decides; uid 0 may open everything.
DeviceAccess accessFor(const std::string& path, const HostIdentity& who, const HostRoots& roots);

// What a user who may not open a device can do about it. A group is worth
// joining only when it may read and write the device and is not root's.
enum class AccessRemedy {
    None,                     // the user may open it
    JoinGroup,                // add the user to the device's group
    LogInAgain,               // added to the group, but not in this session
    AdministratorMustChange,  // no group of the user's can help: owner, group or mode must change
};
AccessRemedy remedyFor(const DeviceAccess& access);

// The group's name from the database (or <etc>/group); the number when unknown.
std::string groupName(gid_t gid, const HostRoots& roots);

}  // namespace tolvan::discovery
