#pragma once
// "use as COM N": ports.conf gets the device's most stable name for COM N and
// com.ini selects COM N. The command line and the desktop both assign here.

#include <string>
#include <vector>

#include "discovery/device_selector.h"
#include "discovery/serial_devices.h"

namespace tolvan {

struct ComPortAssignment {
    enum class Outcome { Set, PortsFileFailed, ComIniFailed };
    Outcome outcome = Outcome::Set;
    std::string name;   // what ports.conf now names for the port
    std::string cause;  // why it failed

    bool ok() const { return outcome == Outcome::Set; }
};

// selection: found by discovery::selectDevice among devices. port: 1 to 9.
ComPortAssignment assignComPort(int port, const discovery::Selection& selection,
                                const std::vector<discovery::SerialDevice>& devices);

}  // namespace tolvan
