#pragma once
// The serial devices present on this host, read from sysfs, /dev/serial and
// /proc under replaceable roots.

#include <optional>
#include <string>
#include <vector>

#include "discovery/host_access.h"
#include "discovery/host_roots.h"

namespace tolvan::discovery {

struct ProcessRef {
    int pid = 0;
    std::string program;
};

struct UsbFacts {
    std::string vendorId;  // four lowercase hex digits, as sysfs writes them
    std::string productId;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

struct SerialDevice {
    std::string name;  // ttyUSB0
    std::string path;  // <dev>/ttyUSB0
    std::string driver;
    std::optional<UsbFacts> usb;
    std::vector<std::string> byId;  // full paths of the /dev/serial/by-id links to it
    std::vector<std::string> byPath;
    std::vector<int> comPorts;  // COM N (1 to 9) that name this device
    DeviceAccess access;
    std::vector<ProcessRef> holders;

    // "usb:0403:6001:A10K1234" (no serial part when the adapter has none); empty when not USB.
    std::string usbSelector() const;
};

// Every open file of every process: which program holds which path.
struct OpenFile {
    ProcessRef process;
    std::string target;
};
std::vector<OpenFile> openFiles(const HostRoots& roots);

// The processes among files that hold path (its symbolic links followed too).
std::vector<ProcessRef> holdersOf(const std::string& path, const std::vector<OpenFile>& files);

// Processes running a program of this name (the kernel's 15-character comm).
std::vector<ProcessRef> processesNamed(const std::string& program, const HostRoots& roots);

// ttyUSB, ttyACM and every other tty with hardware behind it; a legacy ttyS
// whose UART type is unknown (no chip) is left out. Sorted by name.
std::vector<SerialDevice> scanSerialDevices(const HostRoots& roots, const HostIdentity& who);

// True when both name the same device file: equal paths, or both resolve to one.
bool sameDevice(const std::string& a, const std::string& b);

}  // namespace tolvan::discovery
