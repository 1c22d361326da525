#pragma once
// What --device and "port set N DEVICE" accept: a path, a by-id or by-path
// name, a device name (ttyUSB0), or usb:VID:PID[:SERIAL].

#include <string>
#include <vector>

#include "discovery/serial_devices.h"

namespace tolvan::discovery {

struct Selection {
    enum class Outcome { Found, NoMatch, Ambiguous, Malformed };
    Outcome outcome = Outcome::NoMatch;
    std::string path;  // Found: the path to open, as the selector named it when it was a path
    const SerialDevice* device = nullptr;  // Found and discovered: that device
    std::vector<const SerialDevice*> candidates;  // Ambiguous: every match
};

// An existing path is taken as it is, listed or not (a pseudo-terminal, a
// link a technician made). Everything else is looked up among devices.
Selection selectDevice(const std::string& selector, const std::vector<SerialDevice>& devices, const HostRoots& roots);

// The name to store for a bench position: by-path when another present
// adapter carries the same USB ids and serial (identical cables tell apart
// only by the socket), by-id otherwise, the device path when neither exists.
std::string stableName(const SerialDevice& device, const std::vector<SerialDevice>& devices);

}  // namespace tolvan::discovery
