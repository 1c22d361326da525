#pragma once
// Texts of the shared backups that reach the technician as warnings.

namespace tolvan::history::texts {

// %s: why the server did not take it, then the queue file.
inline constexpr const char* kBackupQueued = "shared backups: %s; the backup waits in %s";
inline constexpr const char* kBackupsMoved = "shared backups: %zu waiting backups moved from %s to the server";
inline constexpr const char* kBackupQueueUnreadable = "shared backups: %zu lines of %s cannot be read; they stay there";
// %s: the queue file, why, and the backup file that still holds the backup.
inline constexpr const char* kBackupNotQueued =
    "shared backups: the backup could be neither stored nor queued in %s (%s); it is only in %s";
// %s: the masked URL, then why.
inline constexpr const char* kSharedUnusable = "shared backups on %s cannot be used: %s";

}  // namespace tolvan::history::texts
