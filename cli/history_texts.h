/*
 * User-facing texts of `tolvan history`: its usage and one-line summary, and printf-style message
 * formats. Formats that end in \n print whole lines. kHistoryOptionBad, kHistoryLocationBad and
 * kHistoryUnreadable carry no newline; history_command.cpp adds one after printing them with
 * fputc.
 */
#pragma once
// Texts of `tolvan history` and of the history's warnings on the command line.

namespace tolvan::cli {

// Printed to standard output for --help or -h, and the command then exits with status 0.
inline constexpr const char* kHistoryUsage =
    "usage: tolvan [--history URL] history [--serial S] [--since DATE] [--until DATE] [--command C]\n"
    "                                      [--failed] [--limit N] [--format table|csv|json]\n"
    "\n"
    "Shows the service history, newest first: every program, verify, backup, restore,\n"
    "serial and Temp Comp read or write, with its outcome.\n"
    "\n"
    "  --serial S       only the radio with serial number S\n"
    "  --since DATE     from DATE on (UTC: YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS)\n"
    "  --until DATE     up to and including DATE\n"
    "  --command C      only C: program, verify, backup, restore, serial-read, serial-write,\n"
    "                   tempcomp-read, tempcomp-write\n"
    "  --failed         only operations that did not succeed\n"
    "  --limit N        at most N rows (default 100; 0 shows all)\n"
    "  --format F       table (default, fitted to the terminal), csv or json\n";

// history's line in the completions and the man page (its help is the usage above).
inline constexpr const char* kHistorySummary =
    "Shows the service history, newest first: every program, verify, backup, restore, serial and Temp Comp "
    "read or write, with its outcome.";

inline constexpr const char* kHistoryHelpLocation = "history: %s\n";
// %s is a message already filled in through formatText, such as an unknown option or a missing
// value.
inline constexpr const char* kHistoryOptionBad = "history: %s (see tolvan history --help)";
// The first %s is the source, "--history" or "TOLVAN_HISTORY", and the second is the problem
// parseLocation reported.
inline constexpr const char* kHistoryLocationBad = "tolvan: %s: %s";
inline constexpr const char* kHistoryWarning = "tolvan: %s\n";
// %s is either the reason Recorder::store gave or a StoreError's text with its password masked.
inline constexpr const char* kHistoryUnreadable = "tolvan: cannot read the history: %s";
inline constexpr const char* kHistoryEmpty = "no operations recorded";
// The first %s is the value given and the second is the option, --since or --until.
inline constexpr const char* kHistoryDateBad = "bad date %s for %s: use YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS (UTC)";
inline constexpr const char* kHistoryCommandBad =
    "unknown command %s for --command: use program, verify, backup, restore, serial-read, serial-write, "
    "tempcomp-read or tempcomp-write";
// Shown for empty text, trailing characters, values out of range and negative numbers alike.
inline constexpr const char* kHistoryLimitBad = "--limit needs a whole number 0 or more";
inline constexpr const char* kHistoryFormatBad = "--format must be table, csv or json";
inline constexpr const char* kHistoryValueMissing = "%s needs a value";
inline constexpr const char* kHistoryOptionUnknown = "unknown option %s";
// Also shown when --since equals --until, since the check rejects since >= until.
inline constexpr const char* kHistoryRangeEmpty = "--since is after --until";

}  // namespace tolvan::cli
