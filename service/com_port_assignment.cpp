#include "service/com_port_assignment.h"

#include <filesystem>

#include "archive/file_module.h"
#include "discovery/ports_file.h"

namespace tolvan {

ComPortAssignment assignComPort(int port, const discovery::Selection& s,
                                const std::vector<discovery::SerialDevice>& devices)
{
    ComPortAssignment out;
    // ports.conf is read from the working directory, so a relative path is stored whole.
    out.name = s.device ? discovery::stableName(*s.device, devices) : s.path;
    if (!s.device && !out.name.empty() && out.name.front() != '/')
        out.name = std::filesystem::absolute(out.name).lexically_normal().string();
    if (!discovery::writePortsLine(discovery::portsFilePath(), port, out.name, &out.cause)) {
        out.outcome = ComPortAssignment::Outcome::PortsFileFailed;
        return out;
    }
    fileModule m;
    if (!m.writeComPortId(port)) {
        out.outcome = ComPortAssignment::Outcome::ComIniFailed;
        out.cause = comIniPath();
    }
    return out;
}

}  // namespace tolvan
