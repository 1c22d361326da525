#include "service/backup_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>

#include "archive/file_module.h"
#include "service/atomic_file.h"

namespace tolvan {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// What readBackupInfo looks at; a backup is far smaller.
constexpr std::streamsize kInfoReadLimit = 1 << 20;

constexpr const char* kMarker = "# tolvan backup";
constexpr const char* kSerialKey = "# serial ";
constexpr const char* kTempCompKey = "# tempcomp ";
constexpr const char* kTakenKey = "# taken ";
constexpr const char* kArchiveKey = "# archive ";
constexpr const char* kIdKey = "# id ";
constexpr const char* kExtension = ".tvn";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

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

std::optional<std::time_t> parseTime(const std::string& text)
{
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6 || consumed != 16)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

bool makeFolder(const std::string& path, bool tighten, std::string* error)
{
    if (::mkdir(path.c_str(), kFolderMode) == 0) {
        // mkdir's mode passes through the umask; chmod does not.
        if (::chmod(path.c_str(), kFolderMode) != 0) {
            *error = "cannot set the mode of " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (errno != EEXIST) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "cannot create " + path + ": it exists and is not a folder";
        return false;
    }
    if (tighten && (st.st_mode & 07777) != kFolderMode && ::chmod(path.c_str(), kFolderMode) != 0) {
        *error = "cannot set the mode of " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string archiveStem(const std::string& name)
{
    std::string stem = name;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, kExtension) == 0)
        stem.resize(stem.size() - 4);
    return escapeName(stem.empty() ? "archive" : stem);
}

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

}  // namespace

std::string backupsRoot()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/tolvan/backups";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/tolvan/backups";
    return {};
}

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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    BackupInfo info;
    bool named = false;
    std::string line;
    std::streamsize seen = 0;
    while (seen < kInfoReadLimit && std::getline(in, line)) {
        seen += static_cast<std::streamsize>(line.size()) + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (startsWith(line, kSerialKey)) {
            info.serial = unescapeName(line.substr(std::strlen(kSerialKey)));
            named = true;
        } else if (startsWith(line, kTempCompKey)) {
            char* end = nullptr;
            const std::string hex = line.substr(std::strlen(kTempCompKey));
            const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
            if (!hex.empty() && *end == '\0')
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
    const std::string folder = folderOf(path);
    const std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (info.taken == 0)
        if (auto t = parseTime(file.substr(0, 16)))
            info.taken = *t;
    if (!named) {
        // A backup too large for its naming lines: its folder under the backups folder names the radio.
        const std::string root = backupsRoot();
        if (root.empty() || folderOf(folder) != root)
            return std::nullopt;
        info.serial = unescapeName(folder.substr(folder.rfind('/') + 1));
    }
    return info;
}

std::string prepareBackupsRoot(const std::string& root)
{
    if (root.empty())
        return "neither XDG_DATA_HOME nor HOME names a folder for backups";
    // Every folder above the backups folder as the user has it; the backups and their radios' folders private.
    std::string path;
    std::size_t pos = 1;
    while (pos != std::string::npos) {
        pos = root.find('/', pos);
        path = root.substr(0, pos);
        const bool ours = pos == std::string::npos;
        std::string error;
        if (!makeFolder(path, ours, &error))
            return error;
        if (!ours)
            ++pos;
    }
    return probeCreatable(root + "/probe");
}

std::string prepareBackupFolder(const std::string& root, const std::string& serial, std::string* error)
{
    if (std::string problem = prepareBackupsRoot(root); !problem.empty()) {
        *error = problem;
        return {};
    }
    const std::string folder = root + "/" + escapeName(serial.empty() ? "unknown" : serial);
    if (!makeFolder(folder, true, error))
        return {};
    return folder;
}

std::string saveBackup(const std::string& folder, const BackupInfo& info, const std::string& text, std::string* error)
{
    const std::string stem = folder + "/" + backupTimeText(info.taken) + "-" + archiveStem(info.archiveName);
    for (int n = 1; n < 100; ++n) {
        const std::string path = stem + (n == 1 ? "" : "-" + std::to_string(n)) + kExtension;
        const AtomicWriteResult r = writeFileAtomically(path, text, kFileMode, ExistingFile::Keep);
        if (r.ok)
            return path;
        if (r.error != EEXIST) {
            *error = r.message;
            return {};
        }
    }
    *error = "cannot find a free name for " + stem + kExtension;
    return {};
}

std::vector<BackupEntry> listBackups(const std::string& root, const std::string& serial)
{
    std::vector<BackupEntry> out;
    DIR* top = root.empty() ? nullptr : ::opendir(root.c_str());
    if (!top)
        return out;
    while (const dirent* radio = ::readdir(top)) {
        const std::string name = radio->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string folder = root + "/" + name;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        while (const dirent* f = ::readdir(dir)) {
            const std::string file = f->d_name;
            if (file.size() <= 4 || file[0] == '.' || file.compare(file.size() - 4, 4, kExtension) != 0)
                continue;
            BackupEntry e;
            e.path = folder + "/" + file;
            auto info = readBackupInfo(e.path);
            if (!info)
                continue;
            e.info = *info;
            if (!serial.empty() && e.info.serial != serial && name != escapeName(serial))
                continue;
            const ArchiveCheck a = checkArchiveFile(e.path);
            e.bytes = a.ok ? a.totalBytes : -1;
            out.push_back(std::move(e));
        }
        ::closedir(dir);
    }
    ::closedir(top);
    std::sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
        // Within one second "-2" comes after the first name.
        if (a.info.taken != b.info.taken)
            return a.info.taken < b.info.taken;
        return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
    });
    return out;
}

}  // namespace tolvan
