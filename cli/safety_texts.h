/*
 * Holds printf patterns, each filled by snprintf or fprintf with arguments whose types match its
 * conversions: %s takes a C string, %ld a long, %zu a size_t and %lX an unsigned long printed in
 * hex. A pattern changed to take other or more arguments must change with every call that fills
 * it.
 */
#pragma once

#include <cstddef>
// Texts of the command-line tool's safety net: program's backup, verify's
// differences, restore and the list of backups.

namespace tolvan::cli {

inline constexpr const char* kBackupSaved = "Radio codeplug backed up to %s";
inline constexpr const char* kBackupNamed = "  backup: %s";
inline constexpr const char* kRestoreAdvice = "  advice: the radio was not reset; to undo: tolvan restore %s";
inline constexpr const char* kResumeAdvice =
    "  advice: the same command again writes only the frames that still differ from the archive";
inline constexpr const char* kResumeAdviceNoBackup =
    "  advice: the same command again without --no-backup writes only the frames that still differ from the archive";
inline constexpr const char* kWroteFrames = "Wrote %ld of %ld frames";
inline constexpr const char* kWroteFramesSkipped = "Wrote %ld of %ld frames (%ld already held the archive)";
inline constexpr const char* kBackupsFolderBad = "Cannot back up radio codeplug !!";
// Takes the range count as size_t and the total bytes of all ranges as long.
inline constexpr const char* kDiffSummary = "  %zu differing ranges, %ld bytes:";
inline constexpr const char* kDiffRadio = "  0x%06lX %6ld  radio   %s";
// %15s receives an empty string and pads it to 15 blanks, placing "archive" below the radio line.
inline constexpr const char* kDiffArchive = "  %15s archive %s";
inline constexpr const char* kDiffMore = "  ... %zu more ranges (%zu in all); --diff FILE lists every one";
inline constexpr const char* kDiffCannotWrite = "Cannot write %s: %s";
inline constexpr const char* kDiffWritten = "Differences written to %s";
inline constexpr const char* kRestoreNoSerial = "%s names no radio serial number; restore it anyway with --force";
// Filled with the backup path, then the serial it names, then the serial of the folder it lies in.
inline constexpr const char* kRestoreFolderDisagrees =
    "%s says it was taken from radio %s but lies in the folder of radio %s; restore it anyway with --force";
inline constexpr const char* kBackupsNone = "No backups in %s";
inline constexpr const char* kBackupsNoneFor = "No backups of radio %s in %s";
inline constexpr const char* kBackupsNoRoot = "Cannot find the backups folder: %s";

// Ranges shown on the terminal before the count of the rest.
inline constexpr std::size_t kDiffRangesShown = 20;
// Bytes shown of each range; a longer radio side gets " .." after them.
inline constexpr std::size_t kDiffBytesShown = 16;

}  // namespace tolvan::cli
