#include "discovery/ports_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/file_module.h"

namespace tolvan::discovery {

namespace {

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The port number of a COM<N>= line, 0 for any other line.
int portOf(const std::string& line)
{
    const std::string content = trimmed(line);
    const std::size_t eq = content.find('=');
    if (eq == std::string::npos)
        return 0;
    const std::string key = trimmed(content.substr(0, eq));
    if (key.size() == 4 && key.rfind("COM", 0) == 0 && key[3] >= '1' && key[3] <= '9')
        return key[3] - '0';
    return 0;
}

}  // namespace

std::string portsFilePath() { return workingDirectory() + "/ports.conf"; }

bool writePortsLine(const std::string& file, int port, const std::string& path, std::string* errorText)
{
    const auto fail = [&](const std::string& what) {
        if (errorText)
            *errorText = what + ": " + std::strerror(errno);
        return false;
    };
    std::vector<std::string> lines;
    struct stat st{};
    const bool existed = stat(file.c_str(), &st) == 0;
    if (existed) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return fail("cannot read " + file);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    const std::string entry = "COM" + std::to_string(port) + "=" + path;
    bool placed = false;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (portOf(line) != port) {
            out.push_back(line);
        } else if (!placed) {
            out.push_back(entry);
            placed = true;
        }
    }
    if (!placed)
        out.push_back(entry);
    std::string text;
    for (const std::string& line : out)
        text += line + "\n";

    const std::string temp = file + ".tmp";
    const mode_t mode = existed ? (st.st_mode & 07777) : 0644;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot write " + temp);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp.c_str());
        errno = saved;
        return fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        const int renameError = errno;
        unlink(temp.c_str());
        errno = renameError;
        return fail("cannot replace " + file);
    }
    return true;
}

PortsFileCheck checkPortsFile(const std::string& file)
{
    PortsFileCheck c;
    struct stat st{};
    if (stat(file.c_str(), &st) != 0)
        return c;
    c.exists = true;
    std::ifstream in(file, std::ios::binary);
    if (!in || S_ISDIR(st.st_mode))
        return c;
    c.readable = true;
    std::map<int, int> seen;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        const int port = portOf(content);
        if (port == 0) {
            c.problems.push_back({number, line, "not a COM<N>=<path> line with N from 1 to 9"});
        } else if (trimmed(content.substr(content.find('=') + 1)).empty()) {
            c.problems.push_back({number, line, "no device after ="});
        } else if (seen.count(port) != 0) {
            c.problems.push_back({number, line, "COM" + std::to_string(port) + " is already set on line " + std::to_string(seen[port])});
        } else {
            seen[port] = number;
        }
    }
    return c;
}

}  // namespace tolvan::discovery
