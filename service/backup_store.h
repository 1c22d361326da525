#pragma once
// Where backups live and what they say about themselves:
// $XDG_DATA_HOME/tolvan/backups/<serial>/<UTC time>-<archive name>.tvn
// (default ~/.local/share), folders 0700 and files 0600 whatever the umask,
// since a codeplug can hold what a customer must keep private. A backup is an
// ordinary archive; lines after its last record (which no archive reader
// looks at) name the radio it was taken from.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "files/folder.h"

namespace tolvan {

struct BackupInfo {
    std::string serial;            // as the radio answered it
    std::optional<std::uint32_t> tempComp;
    std::time_t taken = 0;         // UTC
    std::string archiveName;       // the archive being programmed when it was taken
    std::string id;                // names it among the shared backups; empty in older backups
};

struct BackupEntry {
    std::string path;
    BackupInfo info;
    long bytes = 0;  // codeplug bytes it holds
};

// The backups folder: the user's data folder, and below it tolvan/backups,
// private; an empty base when there is no data folder.
files::FolderPlace backupsPlace();
// Its path, for messages; empty when there is none.
std::string backupsRoot();

// A serial number as a folder name: '%', '/', blanks, control characters and
// bytes past ASCII become %XX, and so does a leading '.'.
std::string escapeName(const std::string& text);
std::string unescapeName(const std::string& text);

// "20260312T101500Z"
std::string backupTimeText(std::time_t t);
// "2026-03-12 10:15:00 UTC"
std::string displayTime(std::time_t t);

// The archive text of the memory image followed by the lines naming the radio,
// kept within the archive buffer so the backup still reads whole.
std::string backupText(const std::vector<ArchiveRecord>& image, const BackupInfo& info);
// The radio a backup file names; nullopt when it names none or cannot be read.
std::optional<BackupInfo> readBackupInfo(const std::string& path);
// The radio whose folder in the backups folder holds path; nullopt when it
// lies elsewhere.
std::optional<std::string> backupFolderSerial(const std::string& path);

// Creates the backups folder (and the folders above it) so that a backup can
// be saved there; empty when it can, else the reason. Checked before anything
// is sent to the radio.
std::string prepareBackupsRoot(const files::FolderPlace& root, const files::FolderRules& rules = {});
// Opens <root>/<escaped serial>, created 0700 when missing; a folder that is
// a link, or is not the user's alone, is refused with the reason in *error.
files::Folder openBackupFolder(const files::FolderPlace& root, const std::string& serial, std::string* error,
                               const files::FolderRules& rules = {});

// Saves text atomically under a new name in folder; the path, or empty with
// the reason in *error. Never replaces an existing file.
std::string saveBackup(const files::Folder& folder, const BackupInfo& info, const std::string& text, std::string* error);

// Every backup under root, oldest first; only that radio's when serial is not
// empty. Anything but a regular file is passed over, and so is a radio folder
// that is a link or not the user's alone. *problem says why root itself
// could not be read (a missing root has no backups and no problem).
std::vector<BackupEntry> listBackups(const files::FolderPlace& root, const std::string& serial,
                                     std::string* problem = nullptr, const files::FolderRules& rules = {});

}  // namespace tolvan
