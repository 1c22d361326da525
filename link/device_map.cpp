/*
 * Resolves a COM port number to a device path. lookupComDevice first checks the number, then reads
 * ports.conf from the working directory through readPortsFile, then prefers a TOLVAN_COM<N>
 * variable, then the file's line, and last /dev/ttyS<N-1>. readPortsFile parses the file line by
 * line into a port-to-path map. In strict mode the first bad line sets problem and empties the
 * map; in lenient mode bad lines are passed over. comDevicePathAsWritten uses the lenient reading
 * and never reports a problem, while comDevicePath reduces a lookup to a path or an empty string.
 */
#include "link/device_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "archive/file_module.h"
#include "files/regular_file.h"
#include "link/link_texts.h"

namespace tolvan {

namespace {

// '\r' too, so a file written on another system still matches.
constexpr const char* kBlanks = " \t\r\n\v\f";

// Strips kBlanks from both ends; for example "  COM1 = /dev/x \r" gives "COM1 = /dev/x", and a
// line of blanks only gives an empty string.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The buffer is a.size() plus 256 bytes, so the result fits when the pattern adds fewer than 256
// bytes. snprintf returns the full length it wanted, so the resize clamps that length to the bytes
// actually written, and a negative result gives an empty string.
std::string format(const char* pattern, const std::string& a)
{
    std::string text(a.size() + 256, '\0');
    const int n = std::snprintf(text.data(), text.size(), pattern, a.c_str());
    text.resize(n > 0 ? std::min(static_cast<std::size_t>(n), text.size() - 1) : 0);
    return text;
}

// Fixed 256-byte buffer; b defaults to 0 for patterns with a single %d, which then ignore it.
std::string format(const char* pattern, int a, int b = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// A line as it can be shown: control and non-ASCII bytes escaped, cut short.
std::string shown(const std::string& line)
{
    // Quote and backslash are escaped too, so the text can sit inside the quoted message of
    // kPortsConfNotUnderstood; for example a tab gives "\x09". Only the first 60 bytes are kept,
    // with "..." added after them.
    constexpr std::size_t kMax = 60;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    if (line.size() > kMax)
        out += "...";
    return out;
}

// "COM<N>" with N from 1 and no leading zero; 0 when the key is none.
int portOfKey(const std::string& key)
{
    // Examples: "COM3" gives 3 and "COM12" gives 12, while "COM0", "COM01", "com3" and "COM3a"
    // give 0. The 12-byte cap allows at most nine digits.
    if (key.size() < 4 || key.compare(0, 3, "COM") != 0 || key[3] < '1' || key[3] > '9' || key.size() > 12)
        return 0;
    long n = 0;
    for (std::size_t i = 3; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return 0;
        n = n * 10 + (key[i] - '0');
    }
    return n <= 0x7FFFFFFF ? static_cast<int>(n) : 0;
}

// When the file is missing, exists stays false and problem empty; devices maps a port number to
// its path.
struct PortsFile {
    bool exists = false;
    std::string problem;
    std::map<int, std::string> devices;
};

// Lenient: lines that cannot be understood are passed over (the first line
// for a port wins), for diagnostics that report those lines themselves.
PortsFile readPortsFile(bool lenient = false)
{
    PortsFile result;
    const std::string file = (std::filesystem::path(workingDirectory()) / "ports.conf").string();
    const RegularFile read = readRegularFile(file, kPortsConfLimit);
    if (read.status == RegularFile::Status::Missing)
        return result;
    result.exists = true;
    if (!read.ok()) {
        result.problem = read.problem;
        return result;
    }
    // The line on which each port was first named, quoted by the duplicate message.
    std::map<int, int> lineOf;
    bool skip = false;
    auto fail = [&](int line, const std::string& what) {
        if (lenient) {
            skip = true;
            return;
        }
        char head[32];
        std::snprintf(head, sizeof head, "%d", line);
        result.problem = file + " line " + head + ": " + what;
        result.devices.clear();
    };
    const std::string& bytes = read.bytes;
    int line = 0;
    // Splits on '\n' only, leaving a trailing '\r' to trimmed. A last line without a newline is
    // still read, and a final newline adds no empty line, because start then equals the size.
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string raw = bytes.substr(start, end - start);
        start = end + 1;
        ++line;
        // Checked on the raw line, before trimming, so a NUL anywhere in it counts.
        if (raw.find('\0') != std::string::npos) {
            fail(line, link_texts::kPortsConfNul);
            if (skip)
                continue;
            return result;
        }
        const std::string content = trimmed(raw);
        if (content.empty() || content.front() == '#')
            continue;
        const std::size_t eq = content.find('=');
        if (eq == std::string::npos) {
            fail(line, format(link_texts::kPortsConfNotUnderstood, shown(content)));
            if (skip)
                continue;
            return result;
        }
        // The split is at the first '=', so a path may itself contain '='.
        const std::string key = trimmed(content.substr(0, eq));
        const int port = portOfKey(key);
        if (port == 0) {
            // A key that starts with COM gets the bad-number text; any other key gets the whole
            // line quoted. For example "COM0=/dev/x" is a bad number, while "PORT1=/dev/x" is not
            // understood.
            fail(line, key.compare(0, 3, "COM") == 0
                           ? format(link_texts::kPortsConfBadNumber, shown(key))
                           : format(link_texts::kPortsConfNotUnderstood, shown(content)));
            if (skip)
                continue;
            return result;
        }
        std::string path = trimmed(content.substr(eq + 1));
        if (path.empty()) {
            fail(line, format(link_texts::kPortsConfNoDevice, port));
            if (skip)
                continue;
            return result;
        }
        // In lenient mode this keeps the first line for a port and skips later ones.
        if (const auto seen = lineOf.find(port); seen != lineOf.end()) {
            fail(line, format(link_texts::kPortsConfTwice, port, seen->second));
            if (skip)
                continue;
            return result;
        }
        lineOf[port] = line;
        result.devices[port] = std::move(path);
    }
    return result;
}

}  // namespace

// File problems are checked before the variable, so a broken ports.conf fails every port even when
// TOLVAN_COM<N> is set.
ComDevice lookupComDevice(int portNumber)
{
    ComDevice device;
    if (portNumber < 1) {
        device.problem = format(link_texts::kNoSuchComPort, portNumber);
        return device;
    }
    // A broken file is an error even where a variable names the device: the
    // configuration as a whole cannot be understood.
    PortsFile file = readPortsFile();
    if (!file.problem.empty()) {
        device.problem = file.problem;
        return device;
    }
    // Port 2 reads TOLVAN_COM2. An empty variable counts as unset; one holding only blanks is a
    // problem rather than a fallback.
    const std::string variable = "TOLVAN_COM" + std::to_string(portNumber);
    if (const char* fromEnv = std::getenv(variable.c_str()); fromEnv && *fromEnv) {
        if (trimmed(fromEnv).empty())
            device.problem = format(link_texts::kEnvironmentBlank, variable);
        else
            device.path = fromEnv;
        return device;
    }
    if (auto it = file.devices.find(portNumber); it != file.devices.end()) {
        device.path = it->second;
        return device;
    }
    // COM1 maps to /dev/ttyS0, COM2 to /dev/ttyS1.
    device.path = "/dev/ttyS" + std::to_string(portNumber - 1);
    return device;
}

// Takes the variable whole, without the blank check, and does no range check. A file that cannot
// be read yields no devices, so the default path follows.
std::string comDevicePathAsWritten(int portNumber)
{
    const std::string variable = "TOLVAN_COM" + std::to_string(portNumber);
    if (const char* fromEnv = std::getenv(variable.c_str()); fromEnv && *fromEnv)
        return fromEnv;
    PortsFile file = readPortsFile(true);
    if (auto it = file.devices.find(portNumber); it != file.devices.end())
        return it->second;
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

// Callers that need the reason must call lookupComDevice instead.
std::string comDevicePath(int portNumber)
{
    ComDevice device = lookupComDevice(portNumber);
    return device.ok() ? device.path : std::string();
}

}  // namespace tolvan
