#pragma once
// ports.conf beside com.ini: lines COM<N>=<path>, blank lines and # comments.

#include <string>
#include <vector>

namespace tolvan::discovery {

// workingDirectory() + "/ports.conf".
std::string portsFilePath();

// Sets the COM<N>= line to path and keeps every other line as it was (a
// second COM<N>= line is dropped, it could only contradict). Written to a
// temporary file beside it and renamed, keeping the old file's mode.
// False with errorText set when that fails; the old file is then untouched.
bool writePortsLine(const std::string& file, int port, const std::string& path, std::string* errorText);

struct PortsFileProblem {
    int line = 0;
    std::string text;  // the line as written
    std::string what;  // why it is wrong
};

struct PortsFileCheck {
    bool exists = false;
    bool readable = false;
    std::vector<PortsFileProblem> problems;
};

// Lines that are neither blank, a comment, nor COM<1-9>=<path>; a COM<N>
// given twice.
PortsFileCheck checkPortsFile(const std::string& file);

}  // namespace tolvan::discovery
