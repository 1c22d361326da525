/*
 * Holds the command line's fixed texts as inline constexpr C strings in tolvan::cli, so each has
 * one definition however many files include this header. Some are printf-style patterns whose %s,
 * %-26s or other placeholders the caller fills in order; the rest are printed as they stand. The
 * verb files pass summaries and examples into VerbInfo, and pass option help into the rows of a
 * verb's own options. Refusals are filled through formatted or snprintf and then go to usageError
 * or refuse. The man page tool's messages come last.
 */
#pragma once
// Texts of the command line's parser: each verb's summary and example, each
// option's help, the per-verb help layout and the parser's own refusals.

namespace tolvan::cli {

// Parser refusals (each goes through kBadUsage).
inline constexpr const char* kUnknownOption = "unknown option %s";
// Like kUnknownOption and kNotADevice, it has one %s, which the caller fills with the word that
// was not recognised.
inline constexpr const char* kUnknownCommand = "unknown command: %s";
// restore fills the %s with s.commandName() when a run without --serial has a file count other
// than one.
inline constexpr const char* kWrongArgumentCount = "wrong number of arguments for %s";
// It begins with "; " and has no capital, so it reads as a tail appended to another refusal. It is
// not a sentence of its own.
inline constexpr const char* kDidYouMean = "; did you mean %s?";
inline constexpr const char* kNoCommand = "no command";
// The %s is the option's own name. kValueMissing below takes it the same way.
inline constexpr const char* kOptionTakesNoValue = "%s takes no value";
inline constexpr const char* kWritesOnlyOptions = "--verify, --no-verify and --no-backup belong to program and restore";
inline constexpr const char* kVerifyContradiction = "--verify and --no-verify contradict each other";
inline constexpr const char* kBackupContradiction = "--backup and --no-backup contradict each other";
inline constexpr const char* kForceOnlyRestore = "--force belongs to restore";
inline constexpr const char* kFullOnlyWrites = "--full belongs to program and restore";
inline constexpr const char* kDiffOnlyCompares = "--diff belongs to program, restore and verify";
inline constexpr const char* kNotADevice = "not a device: %s";

// What an option says when its value is missing.
inline constexpr const char* kDeviceMissing = "--device needs a device";
// Unlike kValueMissing, this and its neighbours name their option in the text and take no
// placeholder.
inline constexpr const char* kDevicesMissing = "--devices needs a file";
inline constexpr const char* kHistoryMissing = "--history needs a URL";
inline constexpr const char* kTraceMissing = "--trace needs a file";
inline constexpr const char* kDiffMissing = "--diff needs a file";
inline constexpr const char* kValueMissing = "%s needs a value";

// A password given on the command line.
inline constexpr const char* kPasswordOnCommandLine =
    "tolvan: warning: a password on the command line can be read by other users of this computer; "
    "put it in ~/.pgpass, PGPASSWORD or a PostgreSQL service file instead";

// Per-verb help: usage line, summary, its arguments and options, every verb's options, example.
inline constexpr const char* kVerbUsage = "usage: tolvan [OPTIONS] %s%s%s\n";
// Each heading starts with "\n", which leaves a blank line before its section. Each also ends with
// "\n", so the first row follows directly.
inline constexpr const char* kVerbOptionsHeading = "\noptions:\n";
inline constexpr const char* kCommonOptionsHeading = "\noptions of every command (before or after the command):\n";
inline constexpr const char* kVerbsHeading = "\ncommands:\n";
inline constexpr const char* kExampleHeading = "\nexample:\n";
// Two spaces of indent, then the name left-aligned in 26 columns, then the help. A name longer
// than 26 characters is not cut; it pushes its help text to the right.
inline constexpr const char* kVerbHelpLine = "  %-26s %s\n";

// Option help.
inline constexpr const char* kHelpDevice =
    "use this serial device instead of the COM port of com.ini: a path, a by-id or by-path name, or "
    "usb:VID:PID[:SERIAL]; more than once: several radios at once";
inline constexpr const char* kHelpDevices = "add the devices named in FILE, one a line (# starts a comment)";
inline constexpr const char* kHelpJson = "only JSON Lines on standard output (docs/json.md)";
inline constexpr const char* kHelpTrace = "write every byte on the line, time-stamped, to FILE";
inline constexpr const char* kHelpQuiet = "no progress bar";
inline constexpr const char* kHelpHistory =
    "keep the service history in postgresql://[user@]host[:port]/db or sqlite:/path/file; the password "
    "comes from PGPASSWORD, ~/.pgpass or a service file (PGSERVICE, ?service=NAME), never the command line";
inline constexpr const char* kHelpFormat = "port list: text (the default) or json";
inline constexpr const char* kHelpNoBackup = "do not back up the memory about to be overwritten";
inline constexpr const char* kHelpBackup = "back up the memory about to be overwritten (the default)";
inline constexpr const char* kHelpNoVerify = "do not read back and compare after writing";
inline constexpr const char* kHelpFull =
    "write every frame, also those the backup read found holding the archive already";
inline constexpr const char* kHelpVerify = "read back and compare (the default)";
inline constexpr const char* kHelpDiff = "write every differing range to FILE";
inline constexpr const char* kHelpForce = "also into a radio whose serial number is not the backup's";
inline constexpr const char* kHelpHelp = "this command's help";
inline constexpr const char* kHelpVersion = "version information";
// Used for history --serial; restore uses kHelpRestoreSerial for its own --serial instead.
inline constexpr const char* kHelpSerial = "only the radio with serial number S";
// History's --since and --until options, registered in historyVerbs, show these two texts.
inline constexpr const char* kHelpSince = "from DATE on (UTC: YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS)";
inline constexpr const char* kHelpUntil = "up to and including DATE";
inline constexpr const char* kHelpCommand = "only operations of command C";
inline constexpr const char* kHelpFailed = "only operations that did not succeed";
// History's --limit row prints this help as it stands; the numbers are part of the text only.
inline constexpr const char* kHelpLimit = "at most N rows (default 100; 0 shows all)";
// The help for history's --format, which differs from kHelpFormat, the help for port list's option
// of the same name.
inline constexpr const char* kHelpHistoryFormat = "table (default, fitted to the terminal), csv or json";

// Verbs: summary and example.
inline constexpr const char* kProgramSummary =
    "Backs up what the archive overwrites, writes its records, reads back and compares, checks the "
    "radio's identity, then resets the radio.";
inline constexpr const char* kProgramExample = "tolvan -d /dev/ttyUSB0 program codeplug.tvn";
inline constexpr const char* kRestoreSummary =
    "Programs a backup back into the radio it was taken from: the file BACKUP, or with --serial S radio "
    "S's newest backup (or the one --at or --id chooses) from this bench or shared on the history's server.";
inline constexpr const char* kRestoreExample =
    "tolvan restore ~/.local/share/tolvan/backups/TVN0012345/20260101T120000Z-codeplug.tvn";
inline constexpr const char* kVerifySummary = "Reads the archive's memory back from the radio and compares.";
inline constexpr const char* kVerifyExample = "tolvan verify codeplug.tvn --diff differences.txt";
inline constexpr const char* kBackupSummary = "Reads the memory that ARCHIVE's records cover into the new archive OUTPUT.";
inline constexpr const char* kBackupExample = "tolvan --device=/dev/ttyUSB0 backup codeplug.tvn saved.tvn";
inline constexpr const char* kBackupsSummary =
    "Lists the backups of this bench and the shared ones (PostgreSQL history): time, serial number, archive, "
    "bytes, bench, where kept, id, path.";
inline constexpr const char* kBackupsExample = "tolvan backups TVN0012345";
inline constexpr const char* kBackupsExportSummary =
    "Writes backup ID to the new file FILE; a shared one only after its bytes match their SHA-256.";
inline constexpr const char* kBackupsExportExample = "tolvan backups export 3f2a9c0d1e4b5a6978877665544332211 saved.tvn";
inline constexpr const char* kBackupsPruneSummary =
    "Removes old backups, on this bench and shared; never a radio's newest. Each removal is a row in the "
    "service history.";
inline constexpr const char* kBackupsPruneExample = "tolvan backups prune --keep 5 --older-than 90 --dry-run";
// These four are the help texts of restore's own options --serial, --latest, --at and --id, as
// restoreVerbs registers them.
inline constexpr const char* kHelpRestoreSerial = "restore radio S's backup instead of a file";
inline constexpr const char* kHelpLatest = "with --serial: the newest backup (the default)";
inline constexpr const char* kHelpAt = "with --serial: the newest taken at or before TIME (UTC: YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS)";
inline constexpr const char* kHelpId = "with --serial: backup ID, as backups lists it";
inline constexpr const char* kHelpKeep = "keep each radio's newest N backups";
inline constexpr const char* kHelpOlderThan = "remove backups older than DAYS days (with --keep: only what both would remove)";
inline constexpr const char* kHelpDryRun = "only list what would be removed";
inline constexpr const char* kCheckSummary = "Checks an archive offline.";
inline constexpr const char* kCheckExample = "tolvan check codeplug.tvn";
// serialVerbs gives the "serial" family entry this summary, with kSerialReadExample as its
// example.
inline constexpr const char* kSerialSummary = "Reads or writes the radio's serial number.";
inline constexpr const char* kSerialReadSummary = "Reads the radio's serial number.";
inline constexpr const char* kSerialReadExample = "tolvan -d usb:0403:6001 serial read";
inline constexpr const char* kSerialWriteSummary = "Programs a new ten-character serial number.";
inline constexpr const char* kSerialWriteExample = "tolvan serial write TVN0012345";
// tempCompVerbs gives the "tempcomp" family entry this summary, with kTempCompReadExample as its
// example.
inline constexpr const char* kTempCompSummary = "Reads or writes the Temp Comp value.";
inline constexpr const char* kTempCompReadSummary = "Reads the Temp Comp value (hexadecimal).";
inline constexpr const char* kTempCompReadExample = "tolvan tempcomp read";
inline constexpr const char* kTempCompWriteSummary = "Writes the Temp Comp value (eight hexadecimal digits).";
inline constexpr const char* kTempCompWriteExample = "tolvan tempcomp write 0012ABCD";
inline constexpr const char* kPortSummary = "Shows the configured COM port (com.ini) and its device.";
inline constexpr const char* kPortExample = "tolvan port";
// port set takes one or two arguments, and portSet sends the two-argument form to
// portSetDeviceCommand.
inline constexpr const char* kPortSetSummary =
    "Configures COM port N (1 to 9) in com.ini; with DEVICE also maps COM N to it in ports.conf, by its "
    "most stable name.";
inline constexpr const char* kPortSetExample = "tolvan port set 2 usb:0403:6001";
inline constexpr const char* kPortListSummary = "Shows the serial devices present, then COM 1 to 9 and their devices.";
// port list is the only port verb that lists --format among its accepted options.
inline constexpr const char* kPortListExample = "tolvan port list --format=json";
inline constexpr const char* kDoctorVerbSummary =
    "Checks the host: groups, ModemManager, brltty, COM ports, com.ini, ports.conf; one line each with "
    "OK, WARN or FAIL and the fix.";
inline constexpr const char* kDoctorExample = "tolvan doctor";
// historyVerbs uses this example together with kHistorySummary and kHistoryUsage, which come from
// the history texts.
inline constexpr const char* kHistoryExample = "tolvan history --serial TVN0012345 --since 2026-01-01 --failed";
// config prints this summary; the sources it lists are the ones sourceText reports for each
// setting.
inline constexpr const char* kConfigSummary =
    "Prints every effective setting and where it came from: the command line, the environment, the "
    "per-user defaults file or the built-in default.";
inline constexpr const char* kConfigExample = "tolvan config";
inline constexpr const char* kCompletionSummary = "Prints the completion script for bash, zsh or fish.";
inline constexpr const char* kCompletionExample = "tolvan completion bash > ~/.local/share/bash-completion/completions/tolvan";
// The refusal has no placeholder, so the shell name that was given is not echoed back.
inline constexpr const char* kCompletionShellBad = "completion: the shell must be bash, zsh or fish";

// The man page's command reference and the program that keeps it in step.
inline constexpr const char* kManReferenceIntro =
    "What tolvan VERB --help shows, for every command: its synopsis, what it does, its options and an "
    "example. The options every command takes come last; OPTIONS says more on each.";
inline constexpr const char* kManExampleHeading = "Example:";
inline constexpr const char* kManEveryCommandHeading = "Options of every command";
inline constexpr const char* kManOpening = "the reference's opening";
inline constexpr const char* kManMarksMissing = "no BEGIN COMMAND REFERENCE and END COMMAND REFERENCE comment lines";
// Printed as it stands. It ends in a newline, so it needs no further formatting.
inline constexpr const char* kManUsage = "usage: tolvan_man_page --check|--write PAGE\n";
// Each of the tool's messages starts with "tolvan_man_page:". This one fills a single %s.
inline constexpr const char* kManUndocumented = "tolvan_man_page: %s\n";
// Two %s placeholders, filled in order and printed after the tool's name.
inline constexpr const char* kManCannot = "tolvan_man_page: %s: %s\n";
// Two %s placeholders on the first line; the second line is fixed text naming the build target.
inline constexpr const char* kManStale =
    "%s: the command reference is not what the command line describes, in: %s\n"
    "write it anew with: cmake --build --preset default --target update_man_page\n";
// The %s is filled with the path of the page that was written.
inline constexpr const char* kManWritten = "wrote %s\n";

}  // namespace tolvan::cli
