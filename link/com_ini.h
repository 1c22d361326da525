#pragma once
// The line settings record through which each radio connection learns its
// COM port from com.ini.

#include <atomic>

#include "archive/file_module.h"

namespace tolvan {

// The port the last settings record of a run obtained from com.ini; 0 at
// start. The run owns it (the desktop application, one command) and hands it
// to every connection it opens, so no radio worker touches a process-wide
// value; atomic because a run may open its connections from several threads.
class LastComPort {
public:
    int get() const { return port_.load(); }
    void set(int port) { port_.store(port); }

private:
    std::atomic<int> port_{0};
};

struct RF_CommunicationSetup {
    // Reads com.ini once; when it cannot be opened the last port read in this
    // run is used (0, which no port answers to, when there was none).
    explicit RF_CommunicationSetup(LastComPort& last);

    fileModule settingsFile;
    int baudRate = 9600;
    int portId = 0;
    int parity = 0;
    int byteSize = 8;
    int stopBits = 0;
};

// What com.ini says, for messages and for the `port` command: the port it
// names, or why it names none.
struct ComIniState {
    enum class Kind {
        Port,        // a port 1 to 9
        NoPort,      // readable, but no digit 1 to 9 after its colon
        Missing,     // no com.ini in the directory
        Unreadable,  // exists but cannot be read: a directory, no permission, a FIFO
        NoDirectory, // the directory of the start could not be found (deleted)
    };
    Kind kind = Kind::Missing;
    int port = 0;
    // Where com.ini was looked for (empty for NoDirectory).
    std::string directory;
    // Why, for Unreadable and NoDirectory ("Is a directory", "Permission
    // denied", "not a regular file (a FIFO)").
    std::string problem;
};
ComIniState readComIniState();

}  // namespace tolvan
