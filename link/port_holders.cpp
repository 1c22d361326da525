/*
 * Finds other processes that hold the same character device as a given descriptor by scanning
 * <procRoot>/<pid>/fd. For each numeric process directory other than this process, every
 * descriptor is stat'ed and compared by device number. On a pseudo-terminal slave, a process that
 * also holds the multiplexer with a matching tty-index in fdinfo is taken as the far end and left
 * out. Program names come from each process's comm file.
 */
#include "link/port_holders.h"

#include <cstdlib>
#include <fstream>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Pseudo-terminal slaves all have this major number; the minor is the index.
constexpr unsigned kPtySlaveMajor = 136;
// The pseudo-terminal multiplexer, whose descriptors are master sides.
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

// Accepts only a whole positive decimal, so entries such as "self" or "0" are skipped.
bool numeric(const char* name, long& value)
{
    if (*name == '\0')
        return false;
    char* end = nullptr;
    value = std::strtol(name, &end, 10);
    return *end == '\0' && value > 0;
}

bool allDigits(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The "tty-index" a master side's fdinfo names; -1 when there is none.
long ttyIndexOf(const std::string& fdinfo)
{
    // Reads "tty-index:" from the fdinfo file, which names the slave index that a master
    // descriptor belongs to.
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "tty-index:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return -1;
}

std::string programOf(const std::string& procDir)
{
    std::ifstream in(procDir + "/comm");
    std::string name;
    std::getline(in, name);
    // "?" when comm cannot be read or is empty.
    return name.empty() ? std::string("?") : name;
}

}  // namespace

std::vector<PortHolder> otherHolders(int fd, const std::string& procRoot)
{
    std::vector<PortHolder> holders;
    struct stat device {};
    // A descriptor that is not a character device yields no holders.
    if (::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode))
        return holders;
    const bool ptySlave = major(device.st_rdev) == kPtySlaveMajor;
    const long ptyIndex = ptySlave ? static_cast<long>(minor(device.st_rdev)) : -1;

    DIR* proc = ::opendir(procRoot.c_str());
    if (proc == nullptr)
        return holders;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(proc)) {
        long pid = 0;
        if (!numeric(entry->d_name, pid) || pid == self)
            continue;
        const std::string procDir = procRoot + "/" + entry->d_name;
        DIR* fds = ::opendir((procDir + "/fd").c_str());
        if (fds == nullptr)
            continue;
        bool holdsSlave = false;
        bool farEnd = false;
        while (const dirent* f = ::readdir(fds)) {
            if (!allDigits(f->d_name))
                continue;
            struct stat st {};
            // stat follows the fd link to the device itself; links that cannot be followed are
            // skipped.
            if (::stat((procDir + "/fd/" + f->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            if (st.st_rdev == device.st_rdev) {
                holdsSlave = true;
            } else if (ptySlave && major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor
                       && ttyIndexOf(procDir + "/fdinfo/" + f->d_name) == ptyIndex) {
                farEnd = true;
            }
        }
        ::closedir(fds);
        // A process holding the slave is reported unless it also holds the matching master side.
        if (holdsSlave && !farEnd)
            holders.push_back({static_cast<int>(pid), programOf(procDir)});
    }
    ::closedir(proc);
    return holders;
}

}  // namespace tolvan
