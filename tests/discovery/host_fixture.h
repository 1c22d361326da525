#pragma once
// A host in a temporary directory: sysfs, /dev (with /dev/serial links),
// /proc and /etc/group as the discovery code reads them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "discovery/host_roots.h"

namespace tolvan::testing {

namespace fs = std::filesystem;

struct UsbAdapter {
    std::string name;  // ttyUSB0
    std::string port;  // USB port path, e.g. 1-2
    std::string vendorId, productId, manufacturer, product, serial;
    std::string driver;
    std::string byId;  // empty: no by-id link
    std::string byPath;
};

class HostFixture {
public:
    HostFixture()
    {
        char tmpl[] = "/tmp/tolvan-host-XXXXXX";
        root = mkdtemp(tmpl);
        // Readable by a test that drops to another user.
        chmod(root.c_str(), 0755);
        for (const char* d : {"sys/class/tty", "dev/serial/by-id", "dev/serial/by-path", "proc", "etc", "work"})
            fs::create_directories(root / d);
        // A virtual terminal: a tty with no device behind it.
        fs::create_directories(root / "sys/devices/virtual/tty/tty0");
        fs::create_directory_symlink(root / "sys/devices/virtual/tty/tty0", root / "sys/class/tty/tty0");
    }
    ~HostFixture()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    HostFixture(const HostFixture&) = delete;
    HostFixture& operator=(const HostFixture&) = delete;

    discovery::HostRoots roots() const
    {
        discovery::HostRoots r;
        r.sys = (root / "sys").string();
        r.dev = (root / "dev").string();
        r.proc = (root / "proc").string();
        r.etc = (root / "etc").string();
        return r;
    }
    std::map<std::string, std::string> environment() const
    {
        const auto r = roots();
        return {{"TOLVAN_SYSFS_ROOT", r.sys}, {"TOLVAN_DEV_ROOT", r.dev}, {"TOLVAN_PROC_ROOT", r.proc}, {"TOLVAN_ETC_ROOT", r.etc}};
    }
    std::string dev(const std::string& name) const { return (root / "dev" / name).string(); }
    std::string work() const { return (root / "work").string(); }

    void addUsb(const UsbAdapter& a)
    {
        const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / a.port;
        fs::create_directories(usb);
        write(usb / "idVendor", a.vendorId + "\n");
        write(usb / "idProduct", a.productId + "\n");
        write(usb / "manufacturer", a.manufacturer + "\n");
        write(usb / "product", a.product + "\n");
        if (!a.serial.empty())
            write(usb / "serial", a.serial + "\n");
        const fs::path interface = usb / (a.port + ":1.0");
        // A USB serial converter has a port device under the interface; an ACM modem is the interface.
        const bool acm = a.name.rfind("ttyACM", 0) == 0;
        const fs::path device = acm ? interface : interface / a.name;
        fs::create_directories(device / "tty" / a.name);
        fs::create_directories(root / "sys/bus/drivers" / a.driver);
        fs::create_directory_symlink(root / "sys/bus/drivers" / a.driver, device / "driver");
        addClassEntry(a.name, device);
        if (!a.byId.empty())
            link("serial/by-id/" + a.byId, a.name);
        if (!a.byPath.empty())
            link("serial/by-path/" + a.byPath, a.name);
    }

    // A built-in UART; type 0 is a legacy port with no chip behind it.
    void addLegacy(const std::string& name, const std::string& type)
    {
        const fs::path device = root / "sys/devices/platform/serial8250" / name;
        fs::create_directories(device / "tty" / name);
        write(device / "tty" / name / "type", type + "\n");
        addClassEntry(name, device);
    }

    // The device file as a plain file of this mode and (when the test may) group.
    void deviceFile(const std::string& name, unsigned mode = 0660, int gid = -1)
    {
        write(root / "dev" / name, "");
        if (gid >= 0 && chown(dev(name).c_str(), 0, static_cast<gid_t>(gid)) != 0)
            std::abort();
        chmod(dev(name).c_str(), static_cast<mode_t>(mode));
    }
    // The device file as a link to a real device, e.g. a pseudo-terminal.
    void deviceLink(const std::string& name, const std::string& target)
    {
        fs::create_symlink(target, root / "dev" / name);
    }

    void addProcess(int pid, const std::string& program, const std::vector<std::string>& openPaths)
    {
        const fs::path dir = root / "proc" / std::to_string(pid);
        fs::create_directories(dir / "fd");
        write(dir / "comm", program + "\n");
        int fd = 3;
        for (const auto& path : openPaths)
            fs::create_symlink(path, dir / "fd" / std::to_string(fd++));
    }

    void groupFile(const std::string& text) { write(root / "etc/group", text); }

    static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    fs::path root;

private:
    void addClassEntry(const std::string& name, const fs::path& device)
    {
        const fs::path tty = device / "tty" / name;
        fs::create_directory_symlink(device, tty / "device");
        fs::create_directory_symlink(tty, root / "sys/class/tty" / name);
    }
    void link(const std::string& at, const std::string& name) { fs::create_symlink("../../" + name, root / "dev" / at); }
};

// The bench of the tests: two identical FTDI cables on two sockets (udev keeps
// one by-id link for both), a Prolific cable, an LTE modem held by
// ModemManager, a built-in UART, a legacy port with no chip, a virtual terminal.
inline void buildBench(HostFixture& f)
{
    f.addUsb({"ttyUSB0", "1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234", "ftdi_sio", "",
              "pci-0000:00:14.0-usb-0:1:1.0-port0"});
    f.addUsb({"ttyUSB1", "1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234", "ftdi_sio",
              "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "pci-0000:00:14.0-usb-0:2:1.0-port0"});
    f.addUsb({"ttyUSB2", "1-4", "067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller", "", "pl2303",
              "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "pci-0000:00:14.0-usb-0:4:1.0-port0"});
    f.addUsb({"ttyACM0", "1-3", "2c7c", "0125", "Quectel", "EG25-G", "0123456789", "cdc_acm", "usb-Quectel_EG25-G_0123456789-if00",
              "pci-0000:00:14.0-usb-0:3:1.0"});
    f.addLegacy("ttyS0", "4");
    f.addLegacy("ttyS1", "0");
    f.addProcess(812, "ModemManager", {f.dev("ttyACM0"), "/dev/null"});
    f.addProcess(900, "bash", {"pipe:[40263]", "socket:[40264]"});
}

}  // namespace tolvan::testing
