#pragma once
// What a technician can act on beneath a failure's fixed text: the error and
// its code, the device, the record and address reached; for a port that could
// not be opened, the com.ini problem or the group to join. The command-line
// tool prints these lines, the desktop application shows them as a box's
// details, and the service history records them.

#include <string>
#include <vector>

#include "discovery/host_access.h"
#include "service/flows.h"

namespace tolvan {

// `requestedDevice` is the device the command was aimed at when it named one
// (empty: the COM port of com.ini). Each line is complete, without a newline.
std::vector<std::string> causeLines(const FlowResult& result, const std::string& requestedDevice);

// What to do about a device that could not be opened, from the error of the
// open and the device's owner, group and mode as this user sees them: a group
// is advised only where joining it helps; a missing device points at the cable.
std::vector<std::string> accessLines(const std::string& device, int openErrno, const discovery::DeviceAccess& access,
                                     const std::string& user);

// The same lines without their indentation, joined by newlines.
std::string causeText(const FlowResult& result, const std::string& requestedDevice);

}  // namespace tolvan
