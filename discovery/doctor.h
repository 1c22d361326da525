#pragma once
// The host checks behind "tolvan doctor": why a radio tool would find no
// radio here, each with the command that fixes it.

#include <string>
#include <vector>

#include "discovery/host_access.h"
#include "discovery/host_roots.h"

namespace tolvan::discovery {

struct Finding {
    enum class Level { Ok, Warn, Fail };
    Level level = Level::Ok;
    std::string text;
    std::string fix;  // empty for Ok
};

// Reads the devices, processes, com.ini and ports.conf (in workingDirectory()).
std::vector<Finding> runDoctor(const HostRoots& roots, const HostIdentity& who);

const char* levelWord(Finding::Level level);

}  // namespace tolvan::discovery
