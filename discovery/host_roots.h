#pragma once
// Where the host's facts are read from. Tests and diagnosis point these at a
// fixture tree; everything else uses the real system directories.

#include <string>

namespace tolvan::discovery {

struct HostRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    // Empty: the group database is asked through the C library (NSS);
    // otherwise <etc>/group is read, so a fixture can hold the database.
    std::string etc;

    // TOLVAN_SYSFS_ROOT, TOLVAN_DEV_ROOT, TOLVAN_PROC_ROOT, TOLVAN_ETC_ROOT
    // where set and not empty; the real directories otherwise.
    static HostRoots fromEnvironment();
};

}  // namespace tolvan::discovery
