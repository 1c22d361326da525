/*
 * Keeps codeplug backups as archive files in a private folder per radio under the user's data
 * folder, and reads them back. backupText puts naming lines after the archive body: serial,
 * temp-comp value, time, archive name and id. When all of them do not fit the archive buffer it
 * keeps only the marker and serial, or nothing. parseBackupInfo reads those lines back; the file
 * name supplies a missing time and the radio folder's name a missing serial. saveBackup picks a
 * new time-and-archive file name without replacing anything, and listBackups walks every radio
 * folder, parses each .tvn file and sorts the results by time.
 */
#include "service/backup_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/file_module.h"
#include "files/data_home.h"
#include "files/regular_file.h"
#include "files/write_file.h"

namespace tolvan {
namespace {

// Owner read and write only; both saveBackup and the probe in prepareBackupsRoot create files with
// it.
constexpr mode_t kFileMode = 0600;
// What readBackupInfo looks at; a backup is far smaller.
constexpr std::size_t kInfoReadLimit = 1 << 20;
constexpr const char* kBackupsTail = "tolvan/backups";

// parseBackupInfo matches these keys as line prefixes, so a value is everything after the key's
// trailing space.
constexpr const char* kMarker = "# tolvan backup";
constexpr const char* kSerialKey = "# serial ";
constexpr const char* kTempCompKey = "# tempcomp ";
constexpr const char* kTakenKey = "# taken ";
constexpr const char* kArchiveKey = "# archive ";
constexpr const char* kIdKey = "# id ";
// Four characters long, which is why archiveStem and listBackups compare and cut the last 4.
constexpr const char* kExtension = ".tvn";

// rfind starting at position 0 can only match at the start, so this is a prefix test that never
// scans the rest.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One hex digit of either case gives 0..15; -1 tells unescapeName that a '%' starts no escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Accepts exactly 8 date digits, 'T', 6 time digits and 'Z'; %n must report 16 characters
// consumed, so trailing text or a short field fails. The fields are taken as UTC through timegm,
// not the local zone.
std::optional<std::time_t> parseTime(const std::string& text)
{
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6 || consumed != 16)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

// A trailing .tvn is dropped and the rest escaped for a file name: "base.tvn" gives "base", and an
// empty name gives "archive".
std::string archiveStem(const std::string& name)
{
    std::string stem = name;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, kExtension) == 0)
        stem.resize(stem.size() - 4);
    return escapeName(stem.empty() ? "archive" : stem);
}

// With full false only the marker and serial are written. With full true the temp-comp value
// follows as 8 uppercase hex digits when present, then the time, the archive name, and the id when
// it is not empty. Values go through escapeName, so a blank or newline in them cannot split a
// line.
std::string trailer(const BackupInfo& info, bool full)
{
    std::string t = std::string(kMarker) + "\n" + kSerialKey + escapeName(info.serial) + "\n";
    if (!full)
        return t;
    if (info.tempComp) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(*info.tempComp));
        t += std::string(kTempCompKey) + hex + "\n";
    }
    t += std::string(kTakenKey) + backupTimeText(info.taken) + "\n";
    t += std::string(kArchiveKey) + escapeName(info.archiveName) + "\n";
    if (!info.id.empty())
        t += std::string(kIdKey) + escapeName(info.id) + "\n";
    return t;
}

// What the lines after the records say; the radio's folder names the radio
// when they do not (folderSerial empty: the file is in no radio's folder).
std::optional<BackupInfo> parseBackupInfo(const std::string& text, const std::string& file,
                                          const std::optional<std::string>& folderSerial)
{
    // Every line is scanned, with \n or \r\n endings; a key seen twice keeps its last value, and
    // other lines, the archive records among them, are ignored.
    BackupInfo info;
    bool named = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (startsWith(line, kSerialKey)) {
            info.serial = unescapeName(line.substr(std::strlen(kSerialKey)));
            // named tracks whether the serial line exists, not its value, so a serial line with an
            // empty value still counts.
            named = true;
        } else if (startsWith(line, kTempCompKey)) {
            char* stop = nullptr;
            const std::string hex = line.substr(std::strlen(kTempCompKey));
            const unsigned long v = std::strtoul(hex.c_str(), &stop, 16);
            // The value is kept only when strtoul consumed the whole text after the key; otherwise
            // tempComp stays unset.
            if (!hex.empty() && *stop == '\0')
                info.tempComp = static_cast<std::uint32_t>(v);
        } else if (startsWith(line, kTakenKey)) {
            if (auto t = parseTime(line.substr(std::strlen(kTakenKey))))
                info.taken = *t;
        } else if (startsWith(line, kArchiveKey)) {
            info.archiveName = unescapeName(line.substr(std::strlen(kArchiveKey)));
        } else if (startsWith(line, kIdKey)) {
            info.id = unescapeName(line.substr(std::strlen(kIdKey)));
        }
    }
    // Without a usable time line, the file name's first 16 characters, which saveBackup writes
    // with backupTimeText, give the time; a name that does not start that way leaves taken at 0.
    if (info.taken == 0)
        if (auto t = parseTime(file.substr(0, 16)))
            info.taken = *t;
    if (!named) {
        // A backup too large for its naming lines: its folder under the backups folder names the radio.
        if (!folderSerial)
            return std::nullopt;
        info.serial = *folderSerial;
    }
    return info;
}

// Device and inode are compared, so two spellings of one folder match. An empty path, or one that
// cannot be stat'ed, never matches; with no backups root, backupFolderSerial therefore refuses
// every path.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa{}, sb{};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

files::FolderPlace backupsPlace() { return {files::dataHome(), kBackupsTail}; }

std::string backupsRoot()
{
    const files::FolderPlace place = backupsPlace();
    // An empty base means there is no data folder, and then no path is given rather than a
    // relative one.
    return place.base.empty() ? std::string() : place.path();
}

// Each byte at or below a space, at or above 0x7F, '/' or '%', and a '.' in first place, becomes
// '%' plus two uppercase hex digits. Escaping '%' itself is what lets unescapeName undo it
// exactly: "a/b" becomes "a%2Fb", ".x" becomes "%2Ex".
std::string escapeName(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool unsafe = c <= 0x20 || c >= 0x7F || c == '/' || c == '%' || (i == 0 && c == '.');
        if (!unsafe) {
            out += static_cast<char>(c);
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

std::string unescapeName(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' followed by two hex digits decodes to one byte; any other '%' is copied as it is,
        // so text escapeName never produced comes back unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string backupTimeText(std::time_t t)
{
    std::tm tm{};
    // gmtime_r keeps the name in UTC, so names sort by time and parseTime reads them back
    // unchanged.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

std::string displayTime(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string backupText(const std::vector<ArchiveRecord>& image, const BackupInfo& info)
{
    const std::string body = formatArchive(image);
    // The full trailer is tried first, then the marker and serial alone; the first that fits
    // fileModule::kBufferSize together with the body is used.
    for (bool full : {true, false}) {
        std::string text = body + trailer(info, full);
        if (text.size() <= static_cast<std::size_t>(fileModule::kBufferSize))
            return text;
    }
    // No room: the folder name still names the radio.
    return body;
}

std::optional<BackupInfo> readBackupInfo(const std::string& path)
{
    const RegularFile read = readRegularFile(path, kInfoReadLimit);
    if (!read.ok())
        return std::nullopt;
    // The file's own name and its radio folder supply the time and serial when the trailer lacks
    // them.
    return parseBackupInfo(read.bytes, files::baseName(path), backupFolderSerial(path));
}

std::optional<std::string> backupFolderSerial(const std::string& path)
{
    const std::string folder = files::folderOf(path);
    // The path's folder must sit directly in the backups root; the radio folder's name, unescaped,
    // is the serial.
    if (!sameFile(files::folderOf(folder), backupsRoot()))
        return std::nullopt;
    return unescapeName(files::baseName(folder));
}

std::string prepareBackupsRoot(const files::FolderPlace& root, const files::FolderRules& rules)
{
    // The backups folder and the folders above it are created as needed.
    const files::Folder folder = files::openPlace(root, true, rules);
    if (!folder.ok())
        return folder.problem();
    files::WriteResult probe;
    // Staging a file named probe proves a file can actually be written there; its message is the
    // reason when it cannot.
    files::StagedFile::stage(folder, "probe", {}, kFileMode, files::Existing::Keep, &probe);
    return probe.ok ? std::string() : probe.message;
}

files::Folder openBackupFolder(const files::FolderPlace& root, const std::string& serial, std::string* error,
                               const files::FolderRules& rules)
{
    files::Folder folder = files::openPlace(root, true, rules);
    // An empty serial goes to a folder named "unknown"; escaping keeps a '/' or a leading '.' in a
    // serial from leading outside the root.
    if (folder.ok())
        folder = files::openPrivateFolder(folder, escapeName(serial.empty() ? "unknown" : serial), true, rules);
    if (!folder.ok())
        *error = folder.problem();
    return folder;
}

std::string saveBackup(const files::Folder& folder, const BackupInfo& info, const std::string& text, std::string* error)
{
    const std::string stem = backupTimeText(info.taken) + "-" + archiveStem(info.archiveName);
    for (int n = 1; n < 100; ++n) {
        // The names tried are stem.tvn, then stem-2.tvn up to stem-99.tvn.
        const std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + kExtension;
        const files::WriteResult r = files::writeFile(folder, name, text, kFileMode, files::Existing::Keep);
        if (r.ok)
            return folder.pathOf(name);
        // Only a name that already exists moves on to the next number; any other write error stops
        // at once with its message.
        if (r.error != EEXIST) {
            *error = r.message;
            return {};
        }
    }
    *error = "cannot find a free name for " + folder.pathOf(stem + kExtension);
    return {};
}

std::vector<BackupEntry> listBackups(const files::FolderPlace& root, const std::string& serial, std::string* problem,
                                     const files::FolderRules& rules)
{
    std::vector<BackupEntry> out;
    // The root is opened without creating it, so listing never makes folders.
    const files::Folder top = files::openPlace(root, false, rules);
    if (!top.ok()) {
        // No backups folder yet: no backups. Anything else is said.
        if (problem && top.error() != ENOENT)
            *problem = top.problem();
        return out;
    }
    const auto names = [](const files::Folder& folder) {
        std::vector<std::string> found;
        // The folder's descriptor is duplicated, close-on-exec, before fdopendir, because closedir
        // closes the descriptor it was given while the Folder keeps using its own.
        const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return found;
        }
        while (const dirent* e = ::readdir(dir))
            found.emplace_back(e->d_name);
        ::closedir(dir);
        return found;
    };
    for (const std::string& radio : names(top)) {
        if (radio == "." || radio == "..")
            continue;
        // A link or a folder that is not the user's alone is not listed; it is not theirs to restore.
        const files::Folder folder = files::openPrivateFolder(top, radio, false, rules);
        if (!folder.ok())
            continue;
        for (const std::string& file : names(folder)) {
            // Hidden files, and names that are not at least one character followed by .tvn, are
            // skipped.
            if (file.size() <= 4 || file[0] == '.' || file.compare(file.size() - 4, 4, kExtension) != 0)
                continue;
            // Regular files only, read without blocking: a FIFO named like a backup is passed over.
            const RegularFile read = readRegularFileAt(folder, file, kInfoReadLimit);
            if (!read.ok())
                continue;
            // The unescaped folder name is the serial for a file whose trailer names none.
            auto info = parseBackupInfo(read.bytes, file, unescapeName(radio));
            if (!info)
                continue;
            // A backup is kept when its trailer names the serial or when it sits in that serial's
            // escaped folder.
            if (!serial.empty() && info->serial != serial && radio != escapeName(serial))
                continue;
            BackupEntry e;
            e.path = folder.pathOf(file);
            e.info = *info;
            const ArchiveCheck a = checkArchiveFile(e.path);
            // A file that is no readable archive is still listed, with bytes -1.
            e.bytes = a.ok ? a.totalBytes : -1;
            out.push_back(std::move(e));
        }
    }
    // All radios' backups are sorted together by time, oldest first.
    std::sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
        // Within one second "-2" comes after the first name.
        if (a.info.taken != b.info.taken)
            return a.info.taken < b.info.taken;
        // Comparing length before text keeps "-9" ahead of "-10", which a plain text comparison
        // would reverse.
        return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
    });
    return out;
}

}  // namespace tolvan
