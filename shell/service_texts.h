#pragma once
// Texts of the Service menu's commands beyond the flows' own.

namespace tolvan::service_texts {

// The failure box of a run that saved a backup: its path, and the way back.
inline constexpr const char* kBackupLine = "  backup: %1";
inline constexpr const char* kRestoreButton = "Restore...";
// A backup of another radio, before it is restored anyway.
inline constexpr const char* kOtherRadioCaption = " WARNING";
inline constexpr const char* kOtherRadio =
    "This backup was taken from radio %1, but the radio connected is %2.\n\nRestore it into radio %2 anyway?";
inline constexpr const char* kNoRadioNamed =
    "%1 names no radio serial number.\n\nRestore it into the radio connected anyway?";
inline constexpr const char* kRestoreAnyway = "Restore Anyway";
inline constexpr const char* kDontRestore = "Do Not Restore";
// Back Up Radio asks where the backup goes.
inline constexpr const char* kBackupWhereCaption = "Back Up Radio";
inline constexpr const char* kBackupWhere =
    "Save the radio memory the loaded archive covers into this radio's backups, or into a file you choose?";
inline constexpr const char* kIntoBackups = "Radio's Backups";
inline constexpr const char* kToFile = "Save to File...";
inline constexpr const char* kSaveBackupTitle = "Save Backup As";
inline constexpr const char* kSettingsNotSaved = "The setting could not be saved for the next start";

}  // namespace tolvan::service_texts
