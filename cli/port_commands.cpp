// tolvan port list / port set N DEVICE and the --device selector.

#include "cli/port_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "archive/file_module.h"
#include "cli/cli_texts.h"
#include "cli/port_texts.h"
#include "discovery/device_selector.h"
#include "discovery/ports_file.h"
#include "discovery/serial_devices.h"
#include "files/folder.h"
#include "link/device_map.h"
#include "service/com_port_assignment.h"
#include "service/texts.h"

namespace tolvan::cli {

namespace {

using discovery::SerialDevice;

// Scans the host when built; members are set in declaration order, the identity from the roots and
// the devices from both, so that order must stay.
struct Host {
    discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    std::vector<SerialDevice> devices = discovery::scanSerialDevices(roots, who);
};

// Gives "prog (PID 12), other (PID 34)"; empty when no program holds the device.
std::string holderText(const std::vector<discovery::ProcessRef>& holders)
{
    std::string out;
    for (const auto& h : holders)
        out += (out.empty() ? "" : ", ") + h.program + " (PID " + std::to_string(h.pid) + ")";
    return out;
}

// "/dev/ttyUSB0 usb:0403:6001:A10K1234 FTDI FT232R USB UART" for lists of devices.
std::string summary(const SerialDevice& d)
{
    std::string s = d.path;
    // A USB device gets its selector plus any non-empty manufacturer and product, anything else
    // the built-in label; the driver in parentheses and each COM number mapped to it follow.
    if (d.usb) {
        s += "  " + d.usbSelector();
        for (const std::string* part : {&d.usb->manufacturer, &d.usb->product})
            if (!part->empty())
                s += " " + *part;
    } else {
        s += std::string("  ") + kBuiltInPort;
    }
    if (!d.driver.empty())
        s += " (" + d.driver + ")";
    for (int n : d.comPorts)
        s += "  COM " + std::to_string(n);
    return s;
}

void printDevice(const SerialDevice& d, const std::string& user)
{
    std::printf("  %s\n", summary(d).c_str());
    for (const auto& link : d.byId) {
        std::printf(kByIdLabel, link.c_str());
        std::printf("\n");
    }
    for (const auto& link : d.byPath) {
        std::printf(kByPathLabel, link.c_str());
        std::printf("\n");
    }
    // Three states: no device file, openable by this user, or not; mode & 0777 keeps only the
    // permission bits.
    if (!d.access.exists)
        std::printf(kNoDeviceFile, d.path.c_str());
    else if (d.access.mayOpen)
        std::printf(kAccessMayOpen, user.c_str(), d.access.groupName.c_str(), d.access.mode & 0777);
    else
        std::printf(kAccessDenied, user.c_str(), d.access.groupName.c_str(), d.access.mode & 0777);
    std::printf("\n");
    if (d.holders.empty())
        std::printf("%s\n", kHeldByNobody);
    else {
        std::printf(kHeldBy, holderText(d.holders).c_str());
        std::printf("\n");
    }
}

nlohmann::ordered_json deviceJson(const SerialDevice& d)
{
    // ordered_json keeps keys in insertion order, so scripts see the fields as set here; usb is
    // null for a non-USB device and group null when the device file is missing.
    nlohmann::ordered_json j;
    j["name"] = d.name;
    j["path"] = d.path;
    j["driver"] = d.driver;
    if (d.usb) {
        j["usb"] = {{"vendor_id", d.usb->vendorId},      {"product_id", d.usb->productId}, {"manufacturer", d.usb->manufacturer},
                    {"product", d.usb->product},         {"serial", d.usb->serial},        {"selector", d.usbSelector()}};
    } else {
        j["usb"] = nullptr;
    }
    j["by_id"] = d.byId;
    j["by_path"] = d.byPath;
    j["com"] = d.comPorts;
    j["present"] = d.access.exists;
    j["may_open"] = d.access.mayOpen;
    j["group"] = d.access.exists ? nlohmann::ordered_json(d.access.groupName) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json holders = nlohmann::ordered_json::array();
    for (const auto& h : d.holders)
        holders.push_back({{"pid", h.pid}, {"program", h.program}});
    j["holders"] = holders;
    return j;
}

void printSelectionFailure(const std::string& selector, const discovery::Selection& s, const std::vector<SerialDevice>& devices)
{
    using Outcome = discovery::Selection::Outcome;
    // A malformed selector gets only the usage text, an ambiguous one its candidates; no match
    // lists every device present, or says there is none.
    if (s.outcome == Outcome::Malformed) {
        std::fprintf(stderr, kSelectorMalformed, selector.c_str());
        std::fputc('\n', stderr);
        return;
    }
    if (s.outcome == Outcome::Ambiguous) {
        std::fprintf(stderr, kSelectorAmbiguous, selector.c_str(), s.candidates.size());
        std::fputc('\n', stderr);
        for (const SerialDevice* d : s.candidates) {
            // Each candidate is shown by its first by-path link when it has one, else by its path.
            const std::string name = d->byPath.empty() ? d->path : d->byPath.front();
            std::fprintf(stderr, kSelectorCandidate, name.c_str(), summary(*d).c_str());
            std::fputc('\n', stderr);
        }
        return;
    }
    std::fprintf(stderr, kSelectorNoMatch, selector.c_str());
    std::fputc('\n', stderr);
    if (devices.empty()) {
        std::fprintf(stderr, "%s\n", kSelectorNonePresent);
        return;
    }
    for (const SerialDevice& d : devices) {
        std::fprintf(stderr, kSelectorPresent, summary(d).c_str());
        std::fputc('\n', stderr);
    }
}

}  // namespace

bool resolveDeviceOption(const std::string& selector, std::string* path)
{
    // Each call scans the host afresh.
    const Host host;
    const discovery::Selection s = discovery::selectDevice(selector, host.devices, host.roots);
    // A path outside the device folder that names nothing (a link that is
    // gone) is taken as it is: opening it fails, and the cause names it.
    const std::string devFolder = host.roots.dev + "/";
    if (s.outcome == discovery::Selection::Outcome::NoMatch && selector.find('/') != std::string::npos
        && selector.rfind(devFolder, 0) != 0) {
        *path = selector;
        return true;
    }
    // Malformed, ambiguous and unmatched selectors print their reason here; only the passthrough
    // above returns an unchecked path.
    if (s.outcome != discovery::Selection::Outcome::Found) {
        printSelectionFailure(selector, s, host.devices);
        return false;
    }
    *path = s.path;
    return true;
}

int portListCommand(bool json, bool oneLine)
{
    const Host host;
    fileModule m;
    // The configured COM number; the port equal to it is marked selected in JSON and with '*' in
    // text.
    const int configured = m.readComPortId();
    if (json) {
        nlohmann::ordered_json out;
        out["devices"] = nlohmann::ordered_json::array();
        for (const SerialDevice& d : host.devices)
            out["devices"].push_back(deviceJson(d));
        out["com"] = nlohmann::ordered_json::array();
        // COM 1 to 9 are always listed, present or not; may_open asks access() for read and write,
        // which checks the real user's rights.
        for (int n = 1; n <= 9; ++n) {
            const std::string dev = comDevicePath(n);
            struct stat st{};
            const bool exists = stat(dev.c_str(), &st) == 0;
            out["com"].push_back({{"port", n},
                                  {"device", dev},
                                  {"selected", n == configured},
                                  {"present", exists},
                                  {"may_open", exists && access(dev.c_str(), R_OK | W_OK) == 0}});
        }
        // oneLine prints compact JSON for --json's one-object-a-line output; otherwise the object
        // is indented by two.
        std::printf("%s\n", (oneLine ? out.dump() : out.dump(2)).c_str());
        return 0;
    }
    std::printf("%s\n", kDevicesHeading);
    if (host.devices.empty())
        std::printf("%s\n", kNoDevicesFound);
    for (const SerialDevice& d : host.devices)
        printDevice(d, host.who.user);
    std::printf("\n%s\n", kComHeading);
    for (int n = 1; n <= 9; ++n) {
        const std::string dev = comDevicePath(n);
        struct stat st{};
        const bool exists = stat(dev.c_str(), &st) == 0;
        const bool mayOpen = exists && access(dev.c_str(), R_OK | W_OK) == 0;
        // A selected port that is present and openable starts with '*' and ends "present may
        // open"; a missing one shows "missing" and an empty last column.
        std::printf("%s COM %d  %-24s %-10s %s\n", n == configured ? "*" : " ", n, dev.c_str(), exists ? "present" : "missing",
                    exists ? (mayOpen ? "may open" : "no permission") : "");
    }
    return 0;
}

int portSetDeviceCommand(const std::string& number, const std::string& device)
{
    char* end = nullptr;
    errno = 0;
    // strtol with an end pointer and errno rejects "", "3x" (end left on 'x'), out-of-range values
    // and anything outside 1 to 9, before the host is scanned.
    const long n = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || errno != 0 || n < 1 || n > 9) {
        std::fprintf(stderr, kBadUsage, kPortNumberBad);
        std::fputc('\n', stderr);
        return 2;
    }
    const int port = static_cast<int>(n);
    const Host host;
    const discovery::Selection s = discovery::selectDevice(device, host.devices, host.roots);
    if (s.outcome != discovery::Selection::Outcome::Found) {
        printSelectionFailure(device, s, host.devices);
        // Status 2 here as in every failure below; the port assignment has not been attempted yet.
        return 2;
    }
    const ComPortAssignment set = assignComPort(port, s, host.devices);
    const std::string& name = set.name;
    // The two failures are told apart, ports.conf not written or the port not set, each printed
    // with its cause.
    if (set.outcome == ComPortAssignment::Outcome::PortsFileFailed) {
        std::fprintf(stderr, "%s\n%s%s\n", kPortsWriteFailed, texts::kCausePrefix, set.cause.c_str());
        return 2;
    }
    if (set.outcome == ComPortAssignment::Outcome::ComIniFailed) {
        std::fprintf(stderr, "%s\n%s%s\n", kPortSetFailed, texts::kCausePrefix, set.cause.c_str());
        return 2;
    }
    std::printf(kPortSet, port);
    std::printf(" (%s)\n", name.c_str());
    // Success is reported first, then a note on standard error when TOLVAN_COMN is set and
    // non-empty, as that variable names the port before ports.conf does.
    const std::string variable = "TOLVAN_COM" + std::to_string(port);
    if (const char* env = std::getenv(variable.c_str()); env && *env) {
        std::fprintf(stderr, kEnvironmentOverrides, variable.c_str(), port);
        std::fputc('\n', stderr);
    }
    return 0;
}

}  // namespace tolvan::cli
