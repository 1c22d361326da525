#pragma once
// The stable name of a serial device: the /dev/serial/by-id link that points
// at it, which survives replugging where /dev/ttyUSB0 does not.

#include <string>

namespace tolvan::history {

// Empty when no link in `byIdFolder` resolves to `device`.
std::string stableDeviceName(const std::string& device, const std::string& byIdFolder = "/dev/serial/by-id");

}  // namespace tolvan::history
