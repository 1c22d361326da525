/*
 * Rewrites and checks ports.conf, the COM<N>=<path> list kept beside com.ini. portsText splices
 * one port's line into existing text. setPortDevice takes the folder's lock and reads the current
 * file. It stages the new ports.conf, the new com.ini and a copy of the old ports.conf, then
 * commits ports.conf before com.ini and restores the old text when com.ini fails. checkPortsFile
 * reads a file on its own and reports each line that does not parse or repeats a port, numbering
 * lines from 1.
 */
#include "discovery/ports_file.h"

#include <map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "archive/file_module.h"
#include "files/file_lock.h"
#include "files/regular_file.h"
#include "files/write_file.h"
#include "link/device_map.h"

namespace tolvan::discovery {

namespace {

constexpr const char* kPortsName = "ports.conf";
constexpr const char* kComIniName = "com.ini";

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    // Empty or all-blank text yields an empty string rather than a substring.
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
    // Only a key of exactly COM plus one digit from 1 to 9 counts, so "COM10", "com1" and "COM0"
    // give 0, while blanks around the key are ignored, as in " COM3 = /dev/x".
    if (key.size() == 4 && key.rfind("COM", 0) == 0 && key[3] >= '1' && key[3] <= '9')
        return key[3] - '0';
    return 0;
}

}  // namespace

std::string portsFilePath() { return workingDirectory() + "/ports.conf"; }

std::string portsText(const std::string& existing, int port, const std::string& path)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on newlines; a final newline adds no empty line, so "a\nb\n" gives two lines while
    // "a\n\nb" keeps its empty middle line.
    while (start < existing.size()) {
        std::size_t end = existing.find('\n', start);
        if (end == std::string::npos)
            end = existing.size();
        lines.push_back(existing.substr(start, end - start));
        start = end + 1;
    }
    const std::string entry = "COM" + std::to_string(port) + "=" + path;
    bool placed = false;
    std::string text;
    for (const std::string& line : lines) {
        // The first line for this port is replaced by the entry in its place and later ones for it
        // are dropped: with port 2 and lines COM1=a, COM2=b, COM2=c the result is COM1=a then
        // COM2=<path>.
        if (portOf(line) != port) {
            text += line + "\n";
        } else if (!placed) {
            text += entry + "\n";
            placed = true;
        }
    }
    // No line for the port existed, so the entry goes at the end; every output line ends in a
    // newline even when the input's last did not.
    if (!placed)
        text += entry + "\n";
    return text;
}

PortSetResult setPortDevice(const std::string& folderPath, int port, const std::string& device)
{
    PortSetResult result;
    // Records which file failed and why in result and returns it, so each early return below
    // carries both.
    const auto fail = [&](PortSetResult::Failed which, const std::string& why) {
        result.failed = which;
        result.why = why;
        return result;
    };
    const files::Folder folder = files::openFolder(folderPath, false);
    // The folder is opened without being created, so a missing folder is reported as a ports.conf
    // failure.
    if (!folder.ok())
        return fail(PortSetResult::Failed::PortsConf, folder.problem());
    // Held from the read to the last rename: a second run at once waits and sees this one's line.
    std::string why;
    const files::FileLock lock = files::FileLock::acquire(folder, kPortsLockName, &why);
    if (!lock.held())
        return fail(PortSetResult::Failed::PortsConf, why);
    // A missing ports.conf starts from empty text; any other read failure stops before anything is
    // staged.
    const RegularFile old = readRegularFileAt(folder, kPortsName, kPortsConfLimit);
    const bool existed = old.ok();
    if (!existed && old.status != RegularFile::Status::Missing)
        return fail(PortSetResult::Failed::PortsConf, old.problem);

    // Both files whole under their temporary names before either name changes.
    const mode_t portsMode = files::modeOr(folder, kPortsName, 0644);
    files::WriteResult w;
    files::StagedFile ports = files::StagedFile::stage(folder, kPortsName, portsText(old.bytes, port, device), portsMode,
                                                       files::Existing::Replace, &w);
    if (!w.ok)
        return fail(PortSetResult::Failed::PortsConf, w.message);
    files::StagedFile comIni = files::StagedFile::stage(folder, kComIniName, fileModule::comIniText(port),
                                                        files::modeOr(folder, kComIniName, 0644),
                                                        files::Existing::Replace, &w);
    if (!w.ok)
        return fail(PortSetResult::Failed::ComIni, w.message);
    // The old bytes are staged before any rename, which is what lets ports.conf be put back; when
    // it did not exist there is nothing to stage and the rollback unlinks the new file instead.
    files::StagedFile before;
    if (existed) {
        before = files::StagedFile::stage(folder, kPortsName, old.bytes, portsMode, files::Existing::Replace, &w);
        if (!w.ok)
            return fail(PortSetResult::Failed::PortsConf, w.message);
    }
    // ports.conf is committed first, so when this fails com.ini has not been touched.
    if (w = ports.commit(); !w.ok)
        return fail(PortSetResult::Failed::PortsConf, w.message);
    if (w = comIni.commit(); !w.ok) {
        // ports.conf back as it was, so that the two never disagree.
        if (existed)
            before.commit();
        else
            unlinkat(folder.fd(), kPortsName, 0);
        return fail(PortSetResult::Failed::ComIni, w.message);
    }
    // result still holds Failed::None here, so ok() is true.
    return result;
}

PortsFileCheck checkPortsFile(const std::string& file)
{
    PortsFileCheck c;
    // Regular files only, without blocking: a FIFO in its place is unreadable, not waited on.
    const RegularFile read = readRegularFile(file, kPortsConfLimit);
    // A missing file is no problem: exists stays false and no line is checked.
    if (read.status == RegularFile::Status::Missing)
        return c;
    c.exists = true;
    if (!read.ok()) {
        c.problem = read.problem;
        return c;
    }
    c.readable = true;
    std::map<int, int> seen;
    // number counts every line, blank and comment lines too, so each problem carries the line
    // number an editor shows.
    int number = 0;
    std::size_t start = 0;
    while (start < read.bytes.size()) {
        std::size_t end = read.bytes.find('\n', start);
        if (end == std::string::npos)
            end = read.bytes.size();
        const std::string line = read.bytes.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::string content = trimmed(line);
        // A comment must start the trimmed line: "  # x" is skipped, but "COM1=a # x" is accepted
        // with the hash as part of its path.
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
