#pragma once
// What a technician can act on beneath a failure's fixed text: the error and
// its code, the device, the record and address reached; for a port that could
// not be opened, the com.ini problem or the group to join. The command-line
// tool prints these lines, the desktop application shows them as a box's
// details, and the service history records them.

#include <string>
#include <vector>

#include "service/flows.h"

namespace tolvan {

// `requestedDevice` is the device the command was aimed at when it named one
// (empty: the COM port of com.ini). Each line is complete, without a newline.
std::vector<std::string> causeLines(const FlowResult& result, const std::string& requestedDevice);

// The same lines without their indentation, joined by newlines.
std::string causeText(const FlowResult& result, const std::string& requestedDevice);

}  // namespace tolvan
