/*
 * Message and table patterns for the per-user defaults file and for `tolvan config`, all
 * printf-style so that callers fill in the path, line number, key, reason or source.
 */
#pragma once
// Texts of the per-user defaults file and of `tolvan config`.

namespace tolvan::cli {

// Wraps every line-level message: the file's path, the line number counted from one, then the
// reason, as in "tolvan.conf:3: device has no value".
inline constexpr const char* kConfigLineBad = "%s:%d: %s";
inline constexpr const char* kConfigNotASetting = "not a setting; write one key = value a line (# starts a comment)";
inline constexpr const char* kConfigUnknownKey = "unknown setting %s; known: device, history, backup, verify";
inline constexpr const char* kConfigValueEmpty = "%s has no value";
inline constexpr const char* kConfigYesNo = "%s must be yes or no";
inline constexpr const char* kConfigPassword =
    "history must not hold a password; put it in ~/.pgpass, PGPASSWORD or a PostgreSQL service file";
inline constexpr const char* kConfigHistoryBad = "history: %s";
inline constexpr const char* kConfigUnreadable = "tolvan: defaults: %s";
inline constexpr const char* kConfigEnvironmentYesNo = "tolvan: %s must be yes or no";

inline constexpr const char* kSourceCommandLine = "command line";
inline constexpr const char* kSourceEnvironment = "environment %s";
inline constexpr const char* kSourceBuiltIn = "built-in";
// One `tolvan config` row: the key padded to 8 columns, the value padded to 40, then where it came
// from.
inline constexpr const char* kConfigRow = "%-8s %-40s %s\n";
inline constexpr const char* kConfigFileRow = "defaults file: %s%s\n";
inline constexpr const char* kConfigFileAbsent = " (absent)";
inline constexpr const char* kDeviceComIni = "(the COM port of com.ini)";
inline constexpr const char* kHistoryDefault = "(the default file)";

}  // namespace tolvan::cli
