/*
 * Works out who the current user is and whether that user may open a device node, from the
 * process's credentials, the password and group databases, and the file's mode.
 * HostIdentity::current gathers the session groups the process holds now and the database groups
 * listed for the user, either through library calls or, when roots.etc is set, from that
 * directory's group file. accessFor combines one stat with those lists, and remedyFor reads the
 * resulting DeviceAccess to pick the single fix that would help. groupName resolves a gid the same
 * two ways.
 */
#include "discovery/host_access.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::discovery {

namespace {

// One line of a group file; members lists the users who hold the group as a supplementary group.
struct GroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// <etc>/group in the usual name:password:gid:members layout.
std::vector<GroupEntry> readGroupFile(const std::string& etc)
{
    std::vector<GroupEntry> groups;
    std::ifstream in(etc + "/group");
    std::string line;
    while (std::getline(in, line)) {
        // Blank and # lines are skipped, and lines with fewer than three fields are dropped; a
        // missing file yields an empty list.
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, ':'))
            fields.push_back(field);
        if (fields.size() < 3)
            continue;
        GroupEntry g;
        g.name = fields[0];
        // A gid field that is not numeric parses as 0.
        g.gid = static_cast<gid_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
        if (fields.size() > 3) {
            std::stringstream m(fields[3]);
            std::string member;
            // Empty member names, as from a trailing comma, are skipped.
            while (std::getline(m, member, ','))
                if (!member.empty())
                    g.members.push_back(member);
        }
        groups.push_back(g);
    }
    return groups;
}

// Room for a passwd or group entry; a group with thousands of members asks for more.
constexpr std::size_t kAccountBuffer = 4096;
// groupName multiplies its buffer by four from 4096 up to this limit: 4096, 16384, 65536, 262144,
// then 1048576.
constexpr std::size_t kLargestAccountBuffer = 1 << 20;

bool contains(const std::vector<gid_t>& list, gid_t gid) { return std::find(list.begin(), list.end(), gid) != list.end(); }

}  // namespace

HostIdentity HostIdentity::current(const HostRoots& roots)
{
    HostIdentity who;
    // Effective ids are used because they decide what the process may open.
    who.uid = geteuid();
    gid_t primary = getegid();
    // Reentrant: a worker may describe its radio's port meanwhile.
    std::vector<char> buffer(kAccountBuffer);
    passwd pw{};
    passwd* found = nullptr;
    // If the lookup fails, the user is named by the uid number and the primary group stays the
    // effective gid.
    if (getpwuid_r(who.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        who.user = found->pw_name;
        primary = found->pw_gid;
    } else {
        who.user = std::to_string(who.uid);
    }

    // The effective gid goes first. getgroups may or may not list it as well, and contains keeps
    // out duplicates.
    who.sessionGroups.push_back(getegid());
    // getgroups(0, nullptr) returns only the count; the second call fills that many entries, and
    // got bounds the loop if the count has changed.
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> list(static_cast<std::size_t>(n));
        const int got = getgroups(n, list.data());
        for (int i = 0; i < got; ++i)
            if (!contains(who.sessionGroups, list[static_cast<std::size_t>(i)]))
                who.sessionGroups.push_back(list[static_cast<std::size_t>(i)]);
    }

    who.databaseGroups.push_back(primary);
    // With roots.etc set, database membership comes only from the primary group plus that file's
    // member lists; otherwise it comes from getgrouplist.
    if (!roots.etc.empty()) {
        for (const GroupEntry& g : readGroupFile(roots.etc))
            if (std::find(g.members.begin(), g.members.end(), who.user) != g.members.end() &&
                !contains(who.databaseGroups, g.gid))
                who.databaseGroups.push_back(g.gid);
    } else {
        int count = 64;
        std::vector<gid_t> list(static_cast<std::size_t>(count));
        // When 64 entries are too few, getgrouplist returns -1 and sets count to the size it
        // needs, so the list is resized and the call repeated.
        if (getgrouplist(who.user.c_str(), primary, list.data(), &count) < 0) {
            list.resize(static_cast<std::size_t>(count));
            getgrouplist(who.user.c_str(), primary, list.data(), &count);
        }
        // i is also bounded by list.size() in case count exceeds the buffer.
        for (int i = 0; i < count && i < static_cast<int>(list.size()); ++i)
            if (!contains(who.databaseGroups, list[static_cast<std::size_t>(i)]))
                who.databaseGroups.push_back(list[static_cast<std::size_t>(i)]);
    }
    return who;
}

std::string groupName(gid_t gid, const HostRoots& roots)
{
    // A gid found neither in the group file nor by the library is shown as its number.
    if (!roots.etc.empty()) {
        for (const GroupEntry& g : readGroupFile(roots.etc))
            if (g.gid == gid)
                return g.name;
        return std::to_string(gid);
    }
    for (std::size_t size = kAccountBuffer; size <= kLargestAccountBuffer; size *= 4) {
        std::vector<char> buffer(size);
        group gr{};
        group* found = nullptr;
        const int error = getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found);
        if (error == 0 && found)
            return found->gr_name;
        // Only ERANGE, a buffer too small, retries with a larger buffer; any other error stops the
        // search.
        if (error != ERANGE)
            break;
    }
    return std::to_string(gid);
}

DeviceAccess accessFor(const std::string& path, const HostIdentity& who, const HostRoots& roots)
{
    DeviceAccess a;
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return a;
    a.exists = true;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    a.mode = st.st_mode & 07777;
    a.groupName = groupName(st.st_gid, roots);
    a.inSessionGroup = contains(who.sessionGroups, st.st_gid);
    a.inDatabaseGroup = contains(who.databaseGroups, st.st_gid);
    // True when the group has read and write but others do not, so membership is what grants
    // access: 0660 gives true, 0666 false.
    a.groupGrantsAccess = (a.mode & 0060) == 0060 && (a.mode & 0006) != 0006;
    // Checks the classes in the order the kernel uses: owner bits for the owner, group bits only
    // for a session group, and other bits for everyone else, while root may always open. For mode
    // 0660 and a user whose group is only in the database, the result is false.
    if (who.uid == 0)
        a.mayOpen = true;
    else if (who.uid == st.st_uid)
        a.mayOpen = (a.mode & 0600) == 0600;
    else if (a.inSessionGroup)
        a.mayOpen = (a.mode & 0060) == 0060;
    else
        a.mayOpen = (a.mode & 0006) == 0006;
    return a;
}

AccessRemedy remedyFor(const DeviceAccess& a)
{
    if (!a.exists || a.mayOpen)
        return AccessRemedy::None;
    // When the group grants no access, or it is root's group, joining it is never offered.
    if (!a.groupGrantsAccess || a.groupName == "root")
        return AccessRemedy::AdministratorMustChange;
    // For mode 0660 with group dialout, a user not listed in it gets JoinGroup; a user who is
    // listed but whose session started before the change gets LogInAgain.
    if (!a.inDatabaseGroup)
        return AccessRemedy::JoinGroup;
    if (!a.inSessionGroup)
        return AccessRemedy::LogInAgain;
    // In the group and still refused (an ACL, a mount option): not ours to fix.
    return AccessRemedy::AdministratorMustChange;
}

}  // namespace tolvan::discovery
