/*
 * Finds the COM port for radio connections and describes com.ini for messages. A settings record
 * reads the port once and falls back on the run's last port when the read gives -1.
 * readComIniState reads the file again on its own and sorts the result into a port, no port, a
 * missing file, an unreadable file or a lost start directory.
 */
#include "link/com_ini.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace tolvan {

RF_CommunicationSetup::RF_CommunicationSetup(LastComPort& last)
{
    portId = settingsFile.readComPortId();
    // Any other value, 0 included, becomes the run's last port.
    if (portId != -1) {
        last.set(portId);
    } else {
        portId = last.get();
    }
}

ComIniState readComIniState()
{
    ComIniState state;
    state.directory = workingDirectory();
    // An empty directory with no error means none was stored, so the current directory is
    // reported.
    if (state.directory.empty() && workingDirectoryError() == 0) {
        // Never stored: com.ini is looked for relative to the current directory.
        char here[4096];
        if (::getcwd(here, sizeof here))
            state.directory = here;
    }
    fileModule m;
    const int port = m.readComPortId();
    if (port >= 1) {
        state.kind = ComIniState::Kind::Port;
        state.port = port;
    } else if (port == 0) {
        state.kind = ComIniState::Kind::NoPort;
    } else if (state.directory.empty() && workingDirectoryError() != 0) {
        state.kind = ComIniState::Kind::NoDirectory;
        state.problem = std::generic_category().message(workingDirectoryError());
    } else if (m.openError == ENOENT || m.openError == ENOTDIR) {
        state.kind = ComIniState::Kind::Missing;
    } else {
        state.kind = ComIniState::Kind::Unreadable;
        // The reason alone: the messages name the file themselves.
        const std::string prefix = "cannot open " + comIniPath() + ": ";
        // When the message starts with the file's own prefix, only the reason after it is kept.
        if (m.openProblem.compare(0, prefix.size(), prefix) == 0)
            state.problem = m.openProblem.substr(prefix.size());
        else if (m.openError != 0)
            state.problem = std::generic_category().message(m.openError);
        else
            state.problem = "read error";
    }
    return state;
}

}  // namespace tolvan
