/*
 * Turns a failed FlowResult into lines a technician can act on. For a port-in-use refusal,
 * causeLines finds the device: the one named, or the COM port from the result or com.ini mapped to
 * a device. openFailure then reports the port's last open failure, the process holding the port
 * and access advice from the device's owner, group and mode. When no port can be found,
 * comIniFailure explains com.ini instead. Any other failure gives one line from its error code or
 * class, device and detail, and causeText joins the lines without their indentation.
 */
#include "service/cause_line.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "archive/file_module.h"
#include "link/com_ini.h"
#include "link/device_map.h"
#include "link/errors.h"
#include "link/posix_port.h"
#include "service/account_names.h"

namespace tolvan {
namespace {

// The error code causeLines traces to a port problem; comIniFailure and openFailure print it as
// the code.
constexpr int kPortInUse = 6005;

// Text is cut at 1023 characters; b defaults to empty, and a pattern with a single %s never reads
// it.
std::string format(const char* pattern, const std::string& a, const std::string& b = {})
{
    char text[1024];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

std::string errorAndCode(int code)
{
    // The error class name followed by its code in parentheses.
    return std::string(errorClassName(code)) + " (" + std::to_string(code) + ")";
}

// " on DEVICE", or nothing when there is no name to give.
std::string onDevice(const std::string& device)
{
    // A device name of only whitespace counts as none.
    if (device.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
        return {};
    return " on " + device;
}

// The connection took its port from com.ini and got none (port 0): name
// com.ini, or the start directory that could not be found, not a device.
void comIniFailure(const ComIniState& state, std::vector<std::string>& lines)
{
    std::string what;
    const char* advice = texts::kComIniAdvice;
    // NoDirectory reports the missing start directory with its own advice; Missing and Unreadable
    // name com.ini's directory; any other kind reports that com.ini gives no port.
    switch (state.kind) {
    case ComIniState::Kind::NoDirectory:
        what = format(texts::kStartDirectoryGone, state.problem);
        advice = texts::kStartDirectoryAdvice;
        break;
    case ComIniState::Kind::Missing: what = format(texts::kComIniMissing, state.directory); break;
    case ComIniState::Kind::Unreadable: what = format(texts::kComIniUnreadable, state.directory, state.problem); break;
    default: what = format(texts::kComIniNoPort, state.directory); break;
    }
    // The cause line comes first and the advice after it.
    lines.push_back(texts::kCausePrefix + errorAndCode(kPortInUse) + ": " + what);
    lines.push_back(advice);
}

void openFailure(const std::string& device, std::vector<std::string>& lines)
{
    // The text comes from what PosixCommunicationPort recorded for its last failed open.
    lines.push_back(texts::kCausePrefix + errorAndCode(kPortInUse) + onDevice(device) + ": "
                    + PosixCommunicationPort::lastOpenFailure());
    const PortHolder holder = PosixCommunicationPort::lastOpenHolder();
    // A pid of 0 means no holding process was found, so no holder advice is given.
    if (holder.pid != 0) {
        char text[1024];
        std::snprintf(text, sizeof text, texts::kHolderAdvice, holder.program.c_str(), holder.pid);
        lines.push_back(text);
    }
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    for (std::string& line : accessLines(device, PosixCommunicationPort::lastOpenErrno(),
                                         discovery::accessFor(device, who, roots), effectiveUserName()))
        lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> accessLines(const std::string& device, int openErrno, const discovery::DeviceAccess& a,
                                     const std::string& user)
{
    std::vector<std::string> lines;
    // For a device that does not exist, only the missing-device advice is given.
    if (openErrno == ENOENT || openErrno == ENODEV || openErrno == ENXIO) {
        lines.push_back(texts::kMissingDeviceAdvice);
        return lines;
    }
    // Further advice is given only for a permission error on a device that exists; any other error
    // gives no lines.
    if ((openErrno != EACCES && openErrno != EPERM) || !a.exists)
        return lines;
    char text[1024];
    // JoinGroup and LogInAgain both print the no-permission line with the device's group and
    // differ only in the advice after it.
    switch (discovery::remedyFor(a)) {
    case discovery::AccessRemedy::JoinGroup:
        std::snprintf(text, sizeof text, texts::kNoPermission, user.c_str(), device.c_str(), a.groupName.c_str());
        lines.push_back(text);
        lines.push_back(format(texts::kPermissionAdvice, a.groupName, user));
        return lines;
    case discovery::AccessRemedy::LogInAgain:
        std::snprintf(text, sizeof text, texts::kNoPermission, user.c_str(), device.c_str(), a.groupName.c_str());
        lines.push_back(text);
        lines.push_back(format(texts::kLogInAgainAdvice, user, a.groupName));
        return lines;
    default: break;
    }
    // No group remedy applies: the line gives owner, group and the permission bits (mode & 0777
    // drops the file-type bits), and the advice names the device by its last path component,
    // "/dev/x" giving "x".
    std::snprintf(text, sizeof text, texts::kNoGroupHelps, user.c_str(), device.c_str(), userNameOf(a.owner).c_str(),
                  a.groupName.c_str(), a.mode & 0777);
    lines.push_back(text);
    const std::size_t slash = device.rfind('/');
    lines.push_back(format(texts::kAdministratorAdvice, slash == std::string::npos ? device : device.substr(slash + 1)));
    return lines;
}

std::vector<std::string> causeLines(const FlowResult& r, const std::string& requestedDevice)
{
    std::vector<std::string> lines;
    if (r.ok())
        return lines;
    if (r.errorCode == kPortInUse && r.outcome == FlowResult::Outcome::Refused) {
        if (!requestedDevice.empty()) {
            // The device the result actually tried is preferred over the one asked for.
            openFailure(r.devicePath.empty() ? requestedDevice : r.devicePath, lines);
            return lines;
        }
        // The port the connection settled on (com.ini's, else the last one its
        // run read); what com.ini says now when no connection was tried.
        const ComIniState state = readComIniState();
        // The result's comPort when it is 0 or more, else the port com.ini states now, else 0;
        // anything below 1 means no port to name.
        const int port = r.comPort >= 0 ? r.comPort : state.kind == ComIniState::Kind::Port ? state.port : 0;
        if (port < 1) {
            comIniFailure(state, lines);
            return lines;
        }
        std::string device = r.devicePath;
        // With no device in the result, the port's mapped device path is used, else the text "COM"
        // and the number.
        if (device.empty()) {
            const ComDevice mapped = lookupComDevice(port);
            device = mapped.ok() ? mapped.path : "COM " + std::to_string(port);
        }
        openFailure(device, lines);
        return lines;
    }
    std::string cause;
    // A code takes precedence over a class. With code 0, an empty class, device "d" and detail
    // "x", the line is the prefix and "d: x"; with all four empty no line is added.
    if (r.errorCode != 0)
        cause = errorAndCode(r.errorCode);
    else if (!r.errorClass.empty())
        cause = r.errorClass;
    if (!r.devicePath.empty())
        cause += (cause.empty() ? "" : " on ") + r.devicePath;
    if (!r.detail.empty())
        cause += (cause.empty() ? "" : ": ") + r.detail;
    if (!cause.empty())
        lines.push_back(texts::kCausePrefix + cause);
    return lines;
}

std::string causeText(const FlowResult& result, const std::string& requestedDevice)
{
    std::string text;
    for (const std::string& line : causeLines(result, requestedDevice)) {
        // Only leading spaces are cut; a line made only of spaces is kept whole.
        std::size_t start = line.find_first_not_of(' ');
        if (!text.empty())
            text += '\n';
        text += line.substr(start == std::string::npos ? 0 : start);
    }
    return text;
}

}  // namespace tolvan
