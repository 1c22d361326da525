#pragma once
// The port commands that know the host's devices (port list, port set N
// DEVICE, doctor) and the --device selector.

#include <string>

namespace tolvan::cli {

// Lists the serial devices present, then COM 1 to 9; json for scripts
// (oneLine: the same object on a single line, for --json's JSON Lines).
int portListCommand(bool json, bool oneLine = false);

// Maps COM N to DEVICE's most stable name in ports.conf and selects it in com.ini.
int portSetDeviceCommand(const std::string& number, const std::string& device);

// Host checks; 0 when none fails.
int doctorCommand(bool json = false);

// The device a --device value names; false (the reason printed) when it
// names none or several.
bool resolveDeviceOption(const std::string& selector, std::string* path);

}  // namespace tolvan::cli
