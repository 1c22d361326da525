/*
 * Builds the host roots from environment variables, keeping each default where its variable is
 * unset or empty.
 */
#include "discovery/host_roots.h"

#include <cstdlib>

namespace tolvan::discovery {

namespace {

void override(std::string& root, const char* variable)
{
    if (const char* value = std::getenv(variable); value && *value) {
        root = value;
        // Trailing slashes are dropped but a lone "/" stays, so "/fix/" becomes "/fix".
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
    }
}

}  // namespace

HostRoots HostRoots::fromEnvironment()
{
    HostRoots roots;
    override(roots.sys, "TOLVAN_SYSFS_ROOT");
    override(roots.dev, "TOLVAN_DEV_ROOT");
    override(roots.proc, "TOLVAN_PROC_ROOT");
    override(roots.etc, "TOLVAN_ETC_ROOT");
    return roots;
}

}  // namespace tolvan::discovery
