/*
 * Printf-style texts for the summary after several radios, the phase names a radio's progress line
 * shows, interrupted runs and device lists; each %s, %zu and %d must match, in order, the
 * arguments its caller passes, since printf does not check them.
 */
#pragma once
// Texts of several radios in one command, of the events for scripts and of
// an interrupted run.

namespace tolvan::cli {

// Summary table after several radios.
inline constexpr const char* kSummaryDevice = "device";
inline constexpr const char* kSummarySerial = "serial no.";
inline constexpr const char* kSummaryResult = "result";
inline constexpr const char* kSummaryTime = "time";
inline constexpr const char* kSummaryValue = "value";
inline constexpr const char* kSummaryCause = "cause";
inline constexpr const char* kSummaryUnknown = "-";
// The first %zu is the number of radios and the next four count each result, e.g. "3 radios: 2
// succeeded, 1 failed, 0 refused, 0 interrupted".
inline constexpr const char* kSummaryCount = "%zu radios: %zu succeeded, %zu failed, %zu refused, %zu interrupted";

// Phases a radio's line shows.
inline constexpr const char* kPhaseIdentify = "identify";
inline constexpr const char* kPhaseWrite = "write";
inline constexpr const char* kPhaseVerify = "verify";
inline constexpr const char* kPhaseRead = "read";
inline constexpr const char* kPhaseWaiting = "waiting";

// Interrupted runs.
inline constexpr const char* kInterruptedBy =
    "tolvan: interrupted by %s: nothing more was sent and no radio was reset";
inline constexpr const char* kTraceInterrupted = "interrupted: nothing more sent, no reset";
inline constexpr const char* kNotStarted = "not started";

// Device lists.
inline constexpr const char* kDeviceTwice = "%s and %s are the same device";
// The first %s names the devices file and the second the reason it could not be read.
inline constexpr const char* kDevicesFileMissing = "Cannot read devices file %s: %s";
inline constexpr const char* kDevicesFileEmpty = "devices file %s names no device";
// %zu is the size limit in bytes that the file went over.
inline constexpr const char* kDevicesFileTooLarge = "devices file %s is larger than %zu bytes";
// %zu is the number of the offending line in the file and the last %s is that line's text.
inline constexpr const char* kDevicesFileBadLine = "devices file %s, line %zu: not a device: %s";
inline constexpr const char* kOneRadioOnly = "%s works on one radio at a time";
inline constexpr const char* kWorkerFailed = "cannot start a worker for this radio";

}  // namespace tolvan::cli
