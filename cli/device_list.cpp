/*
 * Builds and checks the list of radios a command is aimed at. resolveDevicePath is the plain
 * DeviceResolver, readDevicesFile reads a list file and passes each entry through any resolver,
 * and findSameDevice compares the resulting entries by an identity key.
 */
#include "cli/device_list.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include <sys/stat.h>

#include "cli/fleet_texts.h"
#include "cli/text_lines.h"
#include "files/regular_file.h"

namespace tolvan::cli {
namespace {

// Fills a pattern with up to two strings; b defaults to empty, and the result is cut at 2047
// characters.
std::string format(const char* pattern, const std::string& a, const std::string& b = {})
{
    char text[2048];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

// Character and block devices compare by device number, so two names of one tty match; other
// existing files compare by filesystem and inode; a name that stat cannot reach compares by its
// absolute normalised path, or as written when that fails.
std::string identity(const std::string& device)
{
    struct stat st{};
    if (stat(device.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return "dev:" + std::to_string(st.st_rdev);
        return "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(device, ec), ec);
    return "path:" + (ec ? device : p.string());
}

}  // namespace

bool resolveDevicePath(const std::string& selector, std::string* device, std::string* why)
{
    // Bytes are compared unsigned, so space, control bytes and DEL are refused while bytes from
    // 0x80 up pass.
    bool ok = !selector.empty() && selector[0] != '-';
    for (const char ch : selector)
        ok = ok && static_cast<unsigned char>(ch) > 0x20 && ch != 0x7F;
    if (!ok) {
        if (why)
            *why = selector;
        return false;
    }
    *device = selector;
    return true;
}

bool readDevicesFile(const std::string& path, const DeviceResolver& resolve, std::vector<std::string>& into,
                     std::string* message)
{
    // Regular files only, read without blocking: a FIFO named here is refused, not waited on.
    const RegularFile read = readRegularFile(path, kDevicesFileLimit);
    if (read.status == RegularFile::Status::TooLarge) {
        char m[2048];
        std::snprintf(m, sizeof m, kDevicesFileTooLarge, path.c_str(), kDevicesFileLimit);
        *message = m;
        return false;
    }
    if (!read.ok()) {
        // The reason alone: the message names the file itself.
        const std::string prefix = path + ": ";
        const auto at = read.problem.find(prefix);
        *message = format(kDevicesFileMissing, path,
                          at == std::string::npos ? read.problem : read.problem.substr(at + prefix.size()));
        return false;
    }
    const std::string& text = read.bytes;
    std::size_t lineNo = 0;
    std::size_t found = 0;
    for (std::string line : textLines(text)) {
        ++lineNo;
        // Trailing CR, spaces and tabs go first, then leading blanks; '#' marks a comment only at
        // the start of the trimmed line.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        line = start == std::string::npos ? std::string() : line.substr(start);
        if (line.empty() || line[0] == '#')
            continue;
        std::string device, why;
        // The first bad line ends the read; devices appended before it stay in into.
        if (!resolve(line, &device, &why)) {
            char m[4096];
            std::snprintf(m, sizeof m, kDevicesFileBadLine, path.c_str(), lineNo, line.c_str());
            *message = m;
            return false;
        }
        into.push_back(device);
        ++found;
    }
    // found counts only this file's devices, so a file of blanks and comments is refused even when
    // into already holds others.
    if (found == 0) {
        *message = format(kDevicesFileEmpty, path);
        return false;
    }
    return true;
}

// Reports the earliest repeated entry with the first one it matches; for A, B, A again it gives
// first 0 and second 2.
bool findSameDevice(const std::vector<std::string>& devices, std::size_t* first, std::size_t* second)
{
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto [it, fresh] = seen.emplace(identity(devices[i]), i);
        if (!fresh) {
            *first = it->second;
            *second = i;
            return true;
        }
    }
    return false;
}

}  // namespace tolvan::cli
