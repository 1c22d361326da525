/*
 * Gathers what the host shows about its serial ports and the processes that hold them.
 * scanSerialDevices walks <sys>/class/tty and keeps entries with a device behind them. For each it
 * finds the driver, any USB device above it, its /dev/serial links, the COM numbers naming it, the
 * user's access and its holders, then sorts by natural name order. openFiles reads every process's
 * fd links once per scan so holdersOf can match them against each device, and processesNamed
 * searches the same process table by comm.
 */
#include "discovery/serial_devices.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "link/device_map.h"

namespace fs = std::filesystem;

namespace tolvan::discovery {

namespace {

std::string readLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Only the first line is read, with trailing newlines, carriage returns and spaces stripped; a
    // missing file gives an empty string.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool isNumber(const std::string& s)
{
    // Requires at least one character and digits only, so /proc entries such as "self" are
    // skipped.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Natural order, so ttyUSB2 comes before ttyUSB10.
bool nameLess(const std::string& a, const std::string& b)
{
    const auto split = [](const std::string& s) {
        // Splits a name into the text before its trailing digits and their value, -1 when there
        // are none, and compares the prefix first: ("ttyUSB", 2) sorts before ("ttyUSB", 10), and
        // "ttyS" with no digits before "ttyS0".
        std::size_t i = s.size();
        while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9')
            --i;
        return std::pair{s.substr(0, i), i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1L};
    };
    return split(a) < split(b);
}

// The USB device above a tty's device directory: the first parent with idVendor.
std::optional<UsbFacts> usbFactsAbove(fs::path dir, const fs::path& sysRoot)
{
    std::error_code ec;
    // The climb stops at the sysfs root so a fixture tree is never left, and also after 8 levels,
    // at an empty path or at the filesystem root.
    const fs::path stop = fs::weakly_canonical(sysRoot, ec);
    for (int depth = 0; depth < 8 && !dir.empty() && dir != stop && dir != dir.parent_path(); ++depth) {
        // A directory holding idVendor is taken as the USB device; its other attributes read as
        // empty strings when absent.
        if (fs::exists(dir / "idVendor", ec)) {
            UsbFacts u;
            u.vendorId = readLine(dir / "idVendor");
            u.productId = readLine(dir / "idProduct");
            u.manufacturer = readLine(dir / "manufacturer");
            u.product = readLine(dir / "product");
            u.serial = readLine(dir / "serial");
            return u;
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// by-id or by-path links: the device name each points at, lexically (the
// device itself may be a link elsewhere, as a fixture's pseudo-terminal is).
std::multimap<std::string, std::string> linksIn(const fs::path& dir)
{
    std::multimap<std::string, std::string> links;
    std::error_code ec;
    // A missing directory yields an error code and no entries rather than an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code lec;
        if (!entry.is_symlink(lec))
            continue;
        const fs::path target = fs::read_symlink(entry.path(), lec);
        if (lec)
            continue;
        // Relative targets are resolved against the link's directory and normalized without
        // touching the filesystem, so "../../ttyUSB0" under <dev>/serial/by-id becomes
        // <dev>/ttyUSB0, the key scanSerialDevices builds from the device name.
        const fs::path resolved = (target.is_absolute() ? target : dir / target).lexically_normal();
        // Keyed by target, so several links to one device sit under one key.
        links.emplace(resolved.string(), entry.path().string());
    }
    return links;
}

}  // namespace

std::string SerialDevice::usbSelector() const
{
    if (!usb)
        return {};
    // Vendor and product, plus the serial only when non-empty: usb:0403:6001 or
    // usb:0403:6001:A10K1234.
    std::string s = "usb:" + usb->vendorId + ":" + usb->productId;
    if (!usb->serial.empty())
        s += ":" + usb->serial;
    return s;
}

bool sameDevice(const std::string& a, const std::string& b)
{
    // Paths equal after lexical normalization need no file; otherwise both must exist and be the
    // same file, and any error counts as different.
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal())
        return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::vector<OpenFile> openFiles(const HostRoots& roots)
{
    std::vector<OpenFile> files;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator(roots.proc, ec)) {
        const std::string pid = proc.path().filename().string();
        if (!isNumber(pid))
            continue;
        // comm is read once per process and shared by all of its open files.
        ProcessRef p{std::atoi(pid.c_str()), readLine(proc.path() / "comm")};
        std::error_code fec;  // other users' processes are closed to us without root
        // An fd directory that cannot be read adds nothing for that process.
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fec)) {
            std::error_code lec;
            const fs::path target = fs::read_symlink(fd.path(), lec);
            if (!lec)
                files.push_back({p, target.string()});
        }
    }
    return files;
}

std::vector<ProcessRef> holdersOf(const std::string& path, const std::vector<OpenFile>& files)
{
    std::error_code ec;
    // Matches the path as given or its canonical form, so a device opened through a by-id link is
    // still found; when canonical fails, real is empty and only the literal path matches.
    const std::string real = fs::canonical(path, ec).string();
    std::vector<ProcessRef> holders;
    for (const OpenFile& f : files) {
        if (f.target != path && (real.empty() || f.target != real))
            continue;
        // A process with several descriptors on the device is listed once.
        const bool seen = std::any_of(holders.begin(), holders.end(), [&](const ProcessRef& h) { return h.pid == f.process.pid; });
        if (!seen)
            holders.push_back(f.process);
    }
    std::sort(holders.begin(), holders.end(), [](const ProcessRef& a, const ProcessRef& b) { return a.pid < b.pid; });
    return holders;
}

std::vector<ProcessRef> processesNamed(const std::string& program, const HostRoots& roots)
{
    std::vector<ProcessRef> found;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator(roots.proc, ec)) {
        const std::string pid = proc.path().filename().string();
        // comm holds at most 15 characters, so the name is cut to match, while each entry found
        // carries the full program name.
        if (isNumber(pid) && readLine(proc.path() / "comm") == program.substr(0, 15))
            found.push_back({std::atoi(pid.c_str()), program});
    }
    std::sort(found.begin(), found.end(), [](const ProcessRef& a, const ProcessRef& b) { return a.pid < b.pid; });
    return found;
}

std::vector<SerialDevice> scanSerialDevices(const HostRoots& roots, const HostIdentity& who)
{
    std::vector<SerialDevice> devices;
    const fs::path classDir = fs::path(roots.sys) / "class" / "tty";
    const auto byId = linksIn(fs::path(roots.dev) / "serial" / "by-id");
    const auto byPath = linksIn(fs::path(roots.dev) / "serial" / "by-path");
    // The process table is read once for the whole scan, not once per device.
    const std::vector<OpenFile> files = openFiles(roots);

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(classDir, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code dec;
        // Virtual terminals, pseudo-terminals and the console have no device behind them.
        const fs::path device = fs::canonical(entry.path() / "device", dec);
        if (dec)
            continue;
        SerialDevice d;
        d.name = name;
        // The device file path is built from the dev root and the class entry's name.
        d.path = (fs::path(roots.dev) / name).string();
        // Newer kernels put serial-base "port" and "ctrl" devices between a UART and its driver.
        fs::path owner = device;
        // The first pass reads the device's own driver; only while it is "port" or "ctrl" does the
        // loop climb, at most two parents, and a missing driver link leaves driver empty.
        for (int up = 0; up < 3 && (up == 0 || d.driver == "port" || d.driver == "ctrl"); ++up, owner = owner.parent_path()) {
            std::error_code drv;
            d.driver = fs::read_symlink(owner / "driver", drv).filename().string();
        }
        // Searched from the canonical device path upward toward <sys>.
        d.usb = usbFactsAbove(device, roots.sys);
        // A legacy port with no UART found reports type 0 (unknown).
        if (!d.usb && name.rfind("ttyS", 0) == 0 && readLine(entry.path() / "type") == "0")
            continue;
        // Normalized the way linksIn normalized its keys, so equal_range finds every link to this
        // device.
        const std::string key = fs::path(d.path).lexically_normal().string();
        for (auto [it, end] = byId.equal_range(key); it != end; ++it)
            d.byId.push_back(it->second);
        for (auto [it, end] = byPath.equal_range(key); it != end; ++it)
            d.byPath.push_back(it->second);
        std::sort(d.byId.begin(), d.byId.end());
        std::sort(d.byPath.begin(), d.byPath.end());
        // For COM1 to COM9 a match is the COM path naming the same file as the device, or
        // lexically equal to one of its by-id or by-path links, so a COM path that is itself such
        // a link matches without a file check.
        for (int n = 1; n <= 9; ++n) {
            const std::string com = comDevicePath(n);
            bool match = sameDevice(com, d.path);
            for (const auto& link : d.byId)
                match = match || fs::path(com).lexically_normal() == fs::path(link).lexically_normal();
            for (const auto& link : d.byPath)
                match = match || fs::path(com).lexically_normal() == fs::path(link).lexically_normal();
            if (match)
                d.comPorts.push_back(n);
        }
        d.access = accessFor(d.path, who, roots);
        d.holders = holdersOf(d.path, files);
        devices.push_back(std::move(d));
    }
    // Natural order by name, so ttyUSB2 precedes ttyUSB10.
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) { return nameLess(a.name, b.name); });
    return devices;
}

}  // namespace tolvan::discovery
