#pragma once
// The radios a command is aimed at: --device (any number of times) and
// --devices FILE, one device or selector a line. Checked before anything is
// sent: a bad file or line, or one device named twice, refuses the command.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tolvan::cli {

// Turns what the technician wrote into a device path; false with the reason
// when it names no device. Device discovery plugs its selectors in here.
using DeviceResolver = std::function<bool(const std::string& selector, std::string* device, std::string* why)>;

// Takes a device path as it is: anything without blanks or control characters
// that does not start with '-'.
bool resolveDevicePath(const std::string& selector, std::string* device, std::string* why);

constexpr std::size_t kDevicesFileLimit = 1 << 20;

// Appends the devices of FILE: blank lines and lines starting with '#' are
// skipped. False with the message (naming the line) on any problem.
bool readDevicesFile(const std::string& path, const DeviceResolver& resolve, std::vector<std::string>& into,
                     std::string* message);

// Two entries that name the same device, whatever the names (links, by-id
// names, relative paths): compared by device number, else by file, else by
// normalised path. False when every device is distinct.
bool findSameDevice(const std::vector<std::string>& devices, std::size_t* first, std::size_t* second);

}  // namespace tolvan::cli
