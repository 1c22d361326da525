/*
 * Builds the list of doctor findings for this host by running a fixed series of checks over the
 * discovered serial devices and the running processes. runDoctor scans the devices once into a
 * Doctor, then calls presence, groups, modemManager, brltty, comIni, portsConf and comPorts in
 * that order, and each check appends its Findings through add. comIni and portsConf fill the
 * configured set of COM numbers that comPorts then tests one by one, so both must run before it.
 * Every Warn or Fail finding carries a fix text built from the printf formats in doctor_texts.h.
 */
#include "discovery/doctor.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/file_module.h"
#include "discovery/doctor_texts.h"
#include "discovery/ports_file.h"
#include "discovery/serial_devices.h"
#include "link/device_map.h"

namespace tolvan::discovery {

namespace {

// The attribute lets the compiler check each format string against its arguments.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures the output with a null buffer first, then writes into a string one byte longer for the
// terminator and trims that byte. The va_list is copied because the first vsnprintf consumes it. A
// negative length, as from an encoding error, yields an empty string.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, again);
    va_end(again);
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return out;
}

// Puts the separator between items only: {"a","b"} gives "a, b", and an empty list gives "".
std::string joined(const std::vector<std::string>& items, const char* separator = ", ")
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// Adapters whose ids braille displays share; brltty's udev rules claim them.
constexpr const char* kBrailleIds[] = {"1a86:7523", "10c4:ea60", "0403:6001"};

// Gives "VID:PID" for a USB device and an empty string for any other, so a built-in port never
// equals an entry of kBrailleIds.
std::string usbIds(const SerialDevice& d) { return d.usb ? d.usb->vendorId + ":" + d.usb->productId : std::string(); }

// Produces entries such as "brltty (PID 812)", joined with commas.
std::string holderText(const std::vector<ProcessRef>& holders)
{
    std::vector<std::string> parts;
    for (const auto& h : holders)
        parts.push_back(h.program + " (PID " + std::to_string(h.pid) + ")");
    return joined(parts);
}

// The two known services get their service commands; any other holder gets a kill of its PID.
std::string stopCommand(const ProcessRef& p)
{
    if (p.program == "ModemManager")
        return texts::kModemManagerStopFix;
    if (p.program == "brltty")
        return texts::kBrlttyFix;
    return "kill " + std::to_string(p.pid);
}

// Holds the scan results and collects the findings. configured is shared by comIni, portsConf and
// comPorts, and comIniPort stays -1 until comIni reads it.
struct Doctor {
    const HostRoots& roots;
    const HostIdentity& who;
    std::vector<SerialDevice> devices;
    std::set<int> configured;
    int comIniPort = -1;
    std::vector<Finding> out;

    void add(Finding::Level level, std::string text, std::string fix = {})
    {
        out.push_back({level, std::move(text), std::move(fix)});
    }

    // The fix for a device the user may not open: a group only where one helps.
    std::string accessFix(const DeviceAccess& a, const std::string& path) const
    {
        // Only JoinGroup and LogInAgain get group advice. Every other remedy falls through to the
        // administrator text, which shows the permission bits and, for a udev rule, the kernel
        // name after the last slash of the path.
        switch (remedyFor(a)) {
        case AccessRemedy::JoinGroup: return format(texts::kNotInGroupFix, a.groupName.c_str(), who.user.c_str());
        case AccessRemedy::LogInAgain: return format(texts::kNotLoggedInFix, a.groupName.c_str());
        default: break;
        }
        const std::size_t slash = path.rfind('/');
        const std::string kernelName = slash == std::string::npos ? path : path.substr(slash + 1);
        return format(texts::kAdministratorFix, who.user.c_str(), path.c_str(), a.mode & 0777, kernelName.c_str());
    }

    // A device matters when it is USB or backs a COM port; groups uses this to choose Fail over
    // Warn.
    bool important(const SerialDevice& d) const { return d.usb.has_value() || !d.comPorts.empty(); }

    void presence()
    {
        if (devices.empty())
            add(Finding::Level::Warn, texts::kNoDevices, texts::kNoDevicesFix);
        for (const SerialDevice& d : devices) {
            std::string what = d.usb ? d.usbSelector() + " " + d.usb->manufacturer + " " + d.usb->product : texts::kBuiltIn;
            add(Finding::Level::Ok, format(texts::kDevice, d.path.c_str(), what.c_str()));
        }
    }

    void groups()
    {
        // Root needs no group, so the group check stops here.
        if (who.uid == 0) {
            add(Finding::Level::Ok, format(texts::kRoot, who.user.c_str()));
            return;
        }
        std::map<std::string, std::vector<const SerialDevice*>> byGroup;
        // Collects only devices whose group has read and write while others lack them, that are
        // not in root's group and not owned by the user, so that joining the group is the remedy.
        for (const SerialDevice& d : devices)
            if (d.access.exists && d.access.groupGrantsAccess && d.access.groupName != "root" && d.access.owner != who.uid)
                byGroup[d.access.groupName].push_back(&d);
        for (const auto& [name, list] : byGroup) {
            std::vector<std::string> paths;
            bool matters = false;
            for (const SerialDevice* d : list) {
                paths.push_back(d->path);
                matters = matters || important(*d);
            }
            // The membership flags of the first device in the list stand for the whole group.
            const DeviceAccess& a = list.front()->access;
            // A session group is Ok. A database group missing from this session needs a fresh
            // login. When the user is in neither, the finding is Fail only if an important device
            // is affected.
            if (a.inSessionGroup)
                add(Finding::Level::Ok, format(texts::kInGroup, who.user.c_str(), name.c_str(), joined(paths).c_str()));
            else if (a.inDatabaseGroup)
                add(Finding::Level::Fail, format(texts::kNotLoggedIn, who.user.c_str(), name.c_str(), joined(paths).c_str()),
                    format(texts::kNotLoggedInFix, name.c_str()));
            else
                add(matters ? Finding::Level::Fail : Finding::Level::Warn,
                    format(texts::kNotInGroup, who.user.c_str(), name.c_str(), joined(paths).c_str()),
                    format(texts::kNotInGroupFix, name.c_str(), who.user.c_str()));
        }
    }

    void modemManager()
    {
        const auto running = processesNamed("ModemManager", roots);
        if (running.empty()) {
            add(Finding::Level::Ok, texts::kModemManagerAbsent);
            return;
        }
        bool held = false;
        for (const SerialDevice& d : devices)
            for (const ProcessRef& h : d.holders)
                if (h.program == "ModemManager") {
                    held = true;
                    // A modem's own ACM port is its business; a converter cable or a COM port is ours.
                    const bool ours = !d.comPorts.empty() || d.name.rfind("ttyUSB", 0) == 0;
                    // A holder gets the udev ignore rule for its adapter's ids when the device is
                    // USB, and otherwise the command that stops the service.
                    add(ours ? Finding::Level::Fail : Finding::Level::Warn,
                        format(texts::kModemManagerHolds, h.pid, d.path.c_str()),
                        d.usb ? ruleFix(d) : texts::kModemManagerStopFix);
                }
        // Once a hold has been reported, the general running warning is skipped.
        if (held)
            return;
        // The first USB device that is not ttyACM supplies the ids for the suggested rule; without
        // one, the fix is to stop the service.
        const SerialDevice* adapter = nullptr;
        for (const SerialDevice& d : devices)
            if (d.usb && d.name.rfind("ttyACM", 0) != 0 && !adapter)
                adapter = &d;
        add(Finding::Level::Warn, format(texts::kModemManagerRunning, running.front().pid),
            adapter ? ruleFix(*adapter) : texts::kModemManagerStopFix);
    }

    // Builds the udev rule from the device's ids and wraps it in the command that appends it and
    // reloads udev. Both callers pass only USB devices, so usb is set.
    static std::string ruleFix(const SerialDevice& d)
    {
        const std::string rule = format(texts::kModemManagerUdevRule, d.usb->vendorId.c_str(), d.usb->productId.c_str());
        return format(texts::kModemManagerUdevFix, rule.c_str());
    }

    void brltty()
    {
        const auto running = processesNamed("brltty", roots);
        if (running.empty()) {
            add(Finding::Level::Ok, texts::kBrlttyAbsent);
            return;
        }
        // The text lists the ids whether or not a present device carries them.
        const std::string ids = joined({std::begin(kBrailleIds), std::end(kBrailleIds)});
        std::vector<std::string> claimed;
        // Any device whose VID:PID equals a listed id counts as claimed.
        for (const SerialDevice& d : devices)
            for (const char* id : kBrailleIds)
                if (usbIds(d) == id)
                    claimed.push_back(d.path);
        if (!claimed.empty())
            add(Finding::Level::Fail, format(texts::kBrlttyClaims, running.front().pid, ids.c_str(), joined(claimed).c_str()),
                texts::kBrlttyFix);
        else
            add(Finding::Level::Warn, format(texts::kBrlttyRunning, running.front().pid, ids.c_str()), texts::kBrlttyFix);
    }

    void comIni()
    {
        const std::string dir = workingDirectory();
        struct stat st{};
        fileModule m;
        // readComPortId's result picks the finding. A value of 1 or more is a selected port.
        // Otherwise a stat of com.ini tells a missing file from one that exists: a negative value
        // means unreadable, and 0 means it names no port.
        comIniPort = m.readComPortId();
        if (comIniPort >= 1)
            add(Finding::Level::Ok, format(texts::kComIniOk, dir.c_str(), comIniPort));
        else if (stat(comIniPath().c_str(), &st) != 0)
            add(Finding::Level::Warn, format(texts::kComIniMissing, dir.c_str()), texts::kComIniFix);
        else if (comIniPort < 0)
            add(Finding::Level::Fail, format(texts::kComIniUnreadable, dir.c_str()),
                format(texts::kComIniUnreadableFix, who.user.c_str(), comIniPath().c_str()));
        else
            add(Finding::Level::Fail, format(texts::kComIniBad, dir.c_str()), texts::kComIniFix);
        // Only a valid com.ini port joins the set that comPorts checks.
        if (comIniPort >= 1)
            configured.insert(comIniPort);
    }

    void portsConf()
    {
        const std::string dir = workingDirectory();
        const std::string file = portsFilePath();
        const PortsFileCheck c = checkPortsFile(file);
        // An absent ports.conf is Ok, since each COM number then keeps its default device.
        if (!c.exists)
            add(Finding::Level::Ok, format(texts::kPortsAbsent, dir.c_str()));
        else if (!c.readable)
            add(Finding::Level::Fail, format(texts::kPortsUnreadable, dir.c_str()),
                format(texts::kComIniUnreadableFix, who.user.c_str(), file.c_str()));
        else if (c.problems.empty())
            add(Finding::Level::Ok, format(texts::kPortsOk, dir.c_str()));
        for (const auto& p : c.problems)
            add(Finding::Level::Fail, format(texts::kPortsBadLine, p.line, p.text.c_str(), p.what.c_str()),
                format(texts::kPortsBadLineFix, file.c_str()));
        // COM 1 to 9 counts as configured when a non-empty TOLVAN_COMn variable is set or the path
        // written for it differs from the default; for n=3 the default is /dev/ttyS2.
        for (int n = 1; n <= 9; ++n) {
            const std::string variable = "TOLVAN_COM" + std::to_string(n);
            const char* env = std::getenv(variable.c_str());
            if ((env && *env) || comDevicePathAsWritten(n) != "/dev/ttyS" + std::to_string(n - 1))
                configured.insert(n);
        }
    }

    void comPorts()
    {
        // With nothing configured there is one warning and no per-port checks.
        if (configured.empty()) {
            add(Finding::Level::Warn, texts::kNoComConfigured, texts::kChooseComFix);
            return;
        }
        std::vector<std::string> present;
        for (const SerialDevice& d : devices)
            present.push_back(d.path);
        const std::string presentText = present.empty() ? "none" : joined(present);
        const std::vector<OpenFile> files = openFiles(roots);
        // Each configured port goes through the checks in order and stops at the first failure:
        // existence, permission, holders among the open files, then an exclusive lock. Only a port
        // that passes all of them ends as Ok or Warn.
        for (const int n : configured) {
            const std::string path = comDevicePathAsWritten(n);
            const SerialDevice* device = nullptr;
            // device ends as the last discovered device that lists n among its COM ports.
            for (const SerialDevice& d : devices)
                if (std::find(d.comPorts.begin(), d.comPorts.end(), n) != d.comPorts.end())
                    device = &d;
            struct stat st{};
            const bool mapped = path != "/dev/ttyS" + std::to_string(n - 1);
            // A default-mapped port that is missing gets the text saying ports.conf has no entry
            // for it; a mapped one gets the advice to map COM n anew.
            if (!mapped && stat(path.c_str(), &st) != 0) {
                add(Finding::Level::Fail, format(texts::kComUnmappedMissing, n, path.c_str(), presentText.c_str()),
                    texts::kChooseComFix);
                continue;
            }
            if (stat(path.c_str(), &st) != 0) {
                add(Finding::Level::Fail, format(texts::kComMissing, n, path.c_str(), presentText.c_str()),
                    format(texts::kComMissingFix, n, n));
                continue;
            }
            const DeviceAccess a = accessFor(path, who, roots);
            if (!a.mayOpen) {
                add(Finding::Level::Fail,
                    format(texts::kComNoAccess, n, path.c_str(), who.user.c_str(), a.groupName.c_str(), a.mode & 0777),
                    accessFix(a, path));
                continue;
            }
            // Holders are the processes that have the path open, found in the one openFiles list
            // read before the loop.
            const auto holders = holdersOf(path, files);
            if (!holders.empty()) {
                add(Finding::Level::Fail, format(texts::kComHeld, n, path.c_str(), holderText(holders).c_str()),
                    format(texts::kComHeldFix, holders.front().program.c_str(), stopCommand(holders.front()).c_str()));
                continue;
            }
            // The port's own test: an exclusive lock, as the tool takes it.
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            // A flock failure with EWOULDBLOCK means another process holds the lock. errno is
            // saved first because close may change it.
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                if (fd >= 0)
                    close(fd);
                const std::string why = err == EWOULDBLOCK ? "held by another program" : std::generic_category().message(err);
                add(Finding::Level::Fail, format(texts::kComOpenFailed, n, path.c_str(), why.c_str()), texts::kComOpenFailedFix);
                continue;
            }
            // Closing the descriptor at once releases the lock, so the check leaves the port free.
            close(fd);
            std::string what;
            if (device && device->path != path)
                what = " (" + device->path + ")";
            // A default-mapped port that is not a USB device, while some USB adapter is present,
            // becomes a warning with the command to choose a port. Otherwise it is Ok, with the
            // device's own path appended when that path differs from the COM path.
            if (!mapped && (!device || !device->usb) && std::any_of(devices.begin(), devices.end(), [](const SerialDevice& d) { return d.usb.has_value(); }))
                add(Finding::Level::Warn, format(texts::kComUnmapped, n, path.c_str()), texts::kChooseComFix);
            else
                add(Finding::Level::Ok, format(texts::kComOk, n, path.c_str(), what.c_str()));
        }
    }
};

}  // namespace

// An enum value outside the three falls back to "FAIL".
const char* levelWord(Finding::Level level)
{
    switch (level) {
    case Finding::Level::Ok:
        return "OK";
    case Finding::Level::Warn:
        return "WARN";
    case Finding::Level::Fail:
        return "FAIL";
    }
    return "FAIL";
}

std::vector<Finding> runDoctor(const HostRoots& roots, const HostIdentity& who)
{
    // Aggregate initialisation follows member order: the scan result, an empty configured set,
    // comIniPort -1 and no findings.
    Doctor d{roots, who, scanSerialDevices(roots, who), {}, -1, {}};
    d.presence();
    d.groups();
    d.modemManager();
    d.brltty();
    d.comIni();
    d.portsConf();
    d.comPorts();
    return d.out;
}

}  // namespace tolvan::discovery
