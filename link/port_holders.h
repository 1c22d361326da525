#pragma once
// Which other processes have a serial device open. A terminal program or a
// modem manager opens a port without taking its lock; sharing the line with
// one corrupts every frame, so the port refuses such a device and names them.

#include <string>
#include <vector>

namespace tolvan {

struct PortHolder {
    int pid = 0;
    std::string program;  // the process's command name
};

// Processes other than this one with a descriptor on the same device as fd,
// found through <procRoot>/<pid>/fd. For a pseudo-terminal's slave, a
// process that holds its master side is the far end (a simulated radio),
// not a holder, even when it keeps the slave open as well. Processes whose
// descriptors cannot be read (another user's, without privilege) are not seen.
std::vector<PortHolder> otherHolders(int fd, const std::string& procRoot = "/proc");

}  // namespace tolvan
