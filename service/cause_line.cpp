#include "service/cause_line.h"

#include <cerrno>
#include <cstdio>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/file_module.h"
#include "link/device_map.h"
#include "link/errors.h"
#include "link/posix_port.h"

namespace tolvan {
namespace {

constexpr int kPortInUse = 6005;

std::string format(const char* pattern, const std::string& a, const std::string& b = {})
{
    char text[1024];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

std::string userName()
{
    if (const passwd* pw = getpwuid(geteuid()))
        return pw->pw_name;
    return std::to_string(geteuid());
}

std::string errorAndCode(int code)
{
    return std::string(errorClassName(code)) + " (" + std::to_string(code) + ")";
}

// com.ini that names no port (missing, unreadable, no digit 1 to 9 after its
// colon) leads to a device that does not exist; name the file instead.
bool comIniFailure(const std::string& device, std::vector<std::string>& lines)
{
    fileModule m;
    const int port = m.readComPortId();
    if (port >= 1)
        return false;
    const std::string dir = workingDirectory();
    struct stat st{};
    const char* what = port == 0 ? texts::kComIniNoPort
                                 : (stat(comIniPath().c_str(), &st) != 0 ? texts::kComIniMissing : texts::kComIniUnreadable);
    lines.push_back(texts::kCausePrefix + errorAndCode(kPortInUse) + " on " + device + ": " + format(what, dir));
    lines.push_back(texts::kComIniAdvice);
    return true;
}

void openFailure(const std::string& device, std::vector<std::string>& lines)
{
    lines.push_back(texts::kCausePrefix + errorAndCode(kPortInUse) + " on " + device + ": "
                    + PosixCommunicationPort::lastOpenFailure());
    struct stat st{};
    if (PosixCommunicationPort::lastOpenErrno() == EACCES && stat(device.c_str(), &st) == 0) {
        const group* gr = getgrgid(st.st_gid);
        const std::string groupName = gr ? gr->gr_name : std::to_string(st.st_gid);
        char text[1024];
        std::snprintf(text, sizeof text, texts::kNoPermission, userName().c_str(), device.c_str(), groupName.c_str());
        lines.push_back(text);
        lines.push_back(format(texts::kPermissionAdvice, groupName, userName()));
    }
}

}  // namespace

std::vector<std::string> causeLines(const FlowResult& r, const std::string& requestedDevice)
{
    std::vector<std::string> lines;
    if (r.ok())
        return lines;
    if (r.errorCode == kPortInUse && r.outcome == FlowResult::Outcome::Refused) {
        std::string device = r.devicePath.empty() ? requestedDevice : r.devicePath;
        if (device.empty()) {
            fileModule m;
            int port = m.readComPortId();
            if (port < 0)
                port = lastPortId();
            device = comDevicePath(port);
        }
        if (!requestedDevice.empty() || !comIniFailure(device, lines))
            openFailure(device, lines);
        return lines;
    }
    std::string cause;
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
        std::size_t start = line.find_first_not_of(' ');
        if (!text.empty())
            text += '\n';
        text += line.substr(start == std::string::npos ? 0 : start);
    }
    return text;
}

}  // namespace tolvan
