#pragma once
// ports.conf beside com.ini: lines COM<N>=<path>, blank lines and # comments.

#include <string>
#include <vector>

namespace tolvan::discovery {

// workingDirectory() + "/ports.conf".
std::string portsFilePath();

// ports.conf's text with the COM<N>= line set to path and every other line
// kept as it was (a second COM<N>= line is dropped, it could only contradict).
std::string portsText(const std::string& existing, int port, const std::string& path);

struct PortSetResult {
    enum class Failed { None, PortsConf, ComIni };
    Failed failed = Failed::None;
    std::string why;  // naming the file
    bool ok() const { return failed == Failed::None; }
};

// Points COM<port> at device in ports.conf and makes it com.ini's port, both
// in folder or neither: the two files are written whole under temporary
// names, then renamed, and ports.conf is put back when com.ini cannot be
// replaced. A lock file held throughout makes runs at once take turns.
// Each file keeps its mode.
PortSetResult setPortDevice(const std::string& folder, int port, const std::string& device);

struct PortsFileProblem {
    int line = 0;
    std::string text;  // the line as written
    std::string what;  // why it is wrong
};

struct PortsFileCheck {
    bool exists = false;
    bool readable = false;
    std::string problem;  // why it is not readable
    std::vector<PortsFileProblem> problems;
};

// Lines that are neither blank, a comment, nor COM<1-9>=<path>; a COM<N>
// given twice.
PortsFileCheck checkPortsFile(const std::string& file);

}  // namespace tolvan::discovery
