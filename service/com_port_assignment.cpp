/*
 * Stores which device a com.ini COM port number stands for: a discovered device's stable name, or
 * the path given, in the ports file beside com.ini, and reports which of the two files failed.
 */
#include "service/com_port_assignment.h"

#include <filesystem>

#include "archive/file_module.h"
#include "discovery/ports_file.h"
#include "files/folder.h"

namespace tolvan {

ComPortAssignment assignComPort(int port, const discovery::Selection& s,
                                const std::vector<discovery::SerialDevice>& devices)
{
    ComPortAssignment out;
    // ports.conf is read from the working directory, so a relative path is stored whole.
    out.name = s.device ? discovery::stableName(*s.device, devices) : s.path;
    if (!s.device && !out.name.empty() && out.name.front() != '/')
        out.name = std::filesystem::absolute(out.name).lexically_normal().string();
    const discovery::PortSetResult set = discovery::setPortDevice(files::folderOf(comIniPath()), port, out.name);
    if (!set.ok()) {
        // Any failure that is not in ports.conf is reported as a com.ini failure.
        out.outcome = set.failed == discovery::PortSetResult::Failed::PortsConf ? ComPortAssignment::Outcome::PortsFileFailed
                                                                                 : ComPortAssignment::Outcome::ComIniFailed;
        out.cause = set.why;
    }
    return out;
}

}  // namespace tolvan
