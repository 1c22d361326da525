/*
 * Printf patterns and fixed words for listing, exporting and pruning backups and for choosing a
 * backup to restore by serial number. Callers must pass the fields in the order each pattern or
 * its comment gives, because the patterns are filled positionally.
 */
#pragma once
// Texts of `tolvan backups` (list, export, prune) and of restore by serial number.

#include <cstddef>

namespace tolvan::cli {

// The heading and every row use the same widths so the columns line up under their titles: 23, 10,
// 24, 7 (right-aligned), 12, 12 and 32 characters, then the last field unpadded, in the order the
// usage text lists them.
inline constexpr const char* kSharedListHead = "%-23s  %-10s  %-24s %7s  %-12s  %-12s  %-32s  %s";
inline constexpr const char* kSharedListRow = "%-23s  %-10s  %-24s %7s  %-12s  %-12s  %-32s  %s";
// One of these three words fills the where-kept column, by whether the backup is a file on this
// bench, on the server, or both.
inline constexpr const char* kKeptLocal = "local";
inline constexpr const char* kKeptShared = "shared";
inline constexpr const char* kKeptBoth = "local+shared";
inline constexpr const char* kNoneShown = "-";
// %s: the backups folder, then the server (masked URL).
inline constexpr const char* kBackupsNoneShared = "No backups in %s or on %s";
// %s: the serial number, then the backups folder, then the server.
inline constexpr const char* kBackupsNoneForShared = "No backups of radio %s in %s or on %s";

inline constexpr const char* kRestoreChoiceBad = "--latest, --at and --id choose one backup: give at most one";
inline constexpr const char* kRestoreNeedsSerial = "--latest, --at and --id belong to restore --serial S";
inline constexpr const char* kRestoreFileAndSerial = "restore takes a backup file or --serial S, not both";
inline constexpr const char* kRestoreAtBad = "bad time %s for --at (UTC: YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS)";
// %s: the serial number.
inline constexpr const char* kNoBackupOf = "No backup of radio %s to restore";
// %s: the serial number, then the time given to --at.
inline constexpr const char* kNoBackupAt = "No backup of radio %s taken at or before %s";
// %s: the backup id first, then the serial number, the reverse of the two patterns above.
inline constexpr const char* kNoBackupId = "No backup %s of radio %s";
inline constexpr const char* kBackupFetched = "Shared backup %s fetched to %s";
inline constexpr const char* kBackupExported = "Backup %s written to %s";
inline constexpr const char* kExportCannotWrite = "Cannot write %s: %s";

inline constexpr const char* kPruneNeedsRule = "prune needs --keep N and/or --older-than DAYS";
inline constexpr const char* kPruneKeepBad = "--keep needs a whole number of at least 1";
inline constexpr const char* kPruneDaysBad = "--older-than needs a whole number of days";
inline constexpr const char* kPruneOptionsBad = "--keep, --older-than and --dry-run belong to backups prune";
// %s: the server's reason.
inline constexpr const char* kPruneRefused = "Cannot prune shared backups: %s\nNothing was removed.";
inline constexpr const char* kPruneRemoved = "removed";
inline constexpr const char* kPruneWouldRemove = "would remove";
// The first column takes kPruneRemoved or kPruneWouldRemove; 12 is exactly the length of "would
// remove", so both line up, followed by seven columns in the list's own widths.
inline constexpr const char* kPruneRow = "%-12s  %-23s  %-10s  %-24s %7s  %-12s  %-12s  %s";
// %zu: removed, local files, shared; kept.
inline constexpr const char* kPruneSummary = "%zu backups removed (%zu local files, %zu shared), %zu kept";
// The same four numbers as kPruneSummary, for a --dry-run that removes nothing.
inline constexpr const char* kPruneDrySummary = "%zu backups would be removed (%zu local files, %zu shared), %zu kept";
inline constexpr const char* kPruneFileLeft = "Cannot remove %s: %s";

}  // namespace tolvan::cli
