/*
 * Fixed texts of the command-line tool itself: the full usage, the version line and the printf
 * patterns for refusals and for the archive, port and trace outcomes. Each pattern takes its
 * fields in the order the text reads.
 */
#pragma once
// Texts of the command-line tool that are its own (the flows' texts live in
// service/texts.h).

namespace tolvan::cli {

// Printed to standard output for --help without a verb, followed by the history location when one
// is known, and to standard error when no command is given without --json. Its exit statuses and
// its COM port lookup order describe what the commands do.
inline constexpr const char* kUsage =
    "usage: tolvan [--device DEVICE]... [--devices FILE] [--trace FILE] [--quiet] [--json]\n"
    "              [--history URL] COMMAND\n"
    "\n"
    "Service tool for two-way radios: programs codeplug archives (*.tvn), reads and\n"
    "writes the Temp Comp value and the serial number, and chooses the radio's port.\n"
    "\n"
    "commands:\n"
    "  program ARCHIVE              back up what the archive overwrites, write its records,\n"
    "                               read back and compare, check the radio's identity, reset\n"
    "      [--no-backup] [--no-verify] [--verify] [--diff FILE]\n"
    "  restore BACKUP               program a backup back into the radio it was taken from\n"
    "      [--force] [--no-backup] [--no-verify] [--diff FILE]\n"
    "  restore --serial S [--latest | --at TIME | --id ID]\n"
    "                               the same with radio S's newest backup (or the newest taken\n"
    "                               at or before TIME, or backup ID), from this bench or shared\n"
    "  backups [SERIAL]             list backups of this bench and shared ones: time, serial number,\n"
    "                               archive, bytes, bench, where kept, id, path\n"
    "  backups export ID FILE       write backup ID to FILE (a shared one after checking its SHA-256)\n"
    "  backups prune [--keep N] [--older-than DAYS] [--dry-run]\n"
    "                               remove old backups here and shared; never a radio's newest\n"
    "  verify ARCHIVE [--diff FILE] read the archive's memory back and compare\n"
    "  backup ARCHIVE OUTPUT        read the memory that ARCHIVE's records cover into a new archive\n"
    "  check ARCHIVE                check an archive offline\n"
    "  serial read                  read the radio's serial number\n"
    "  serial write TEXT            program a new ten-character serial number\n"
    "  tempcomp read                read the Temp Comp value (hexadecimal)\n"
    "  tempcomp write HEX           write the Temp Comp value (eight hexadecimal digits)\n"
    "  port                         show the configured COM port (com.ini) and its device\n"
    "  port set N                   configure COM port N (1 to 9) in com.ini\n"
    "  port set N DEVICE            also map COM N to DEVICE in ports.conf, by its most stable name\n"
    "  port list                    show the serial devices present, then COM 1 to 9 and their devices\n"
    "  doctor                       check the host: groups, ModemManager, brltty, COM ports, com.ini,\n"
    "                               ports.conf; one line each with OK, WARN or FAIL and the fix\n"
    "  history [OPTIONS]            show the service history, newest first (tolvan history --help)\n"
    "\n"
    "options:\n"
    "  --device DEVICE   use this serial device instead of the COM port of com.ini: a path,\n"
    "                    a /dev/serial/by-id or by-path name, or usb:VID:PID[:SERIAL];\n"
    "                    more than once: several radios at once (not for serial write)\n"
    "  --devices FILE    add the devices named in FILE, one a line (# starts a comment)\n"
    "  --format json     port list as JSON, for scripts\n"
    "  --json            only JSON Lines on standard output: start, phase, progress, backup,\n"
    "                    result\n"
    "  --trace FILE      write every byte on the line, time-stamped, to FILE\n"
    "                    (several radios: FILE.1, FILE.2, ... in the order given)\n"
    "  --quiet           no progress bar\n"
    "  --no-backup       program, restore: do not back up the memory about to be overwritten\n"
    "  --no-verify       program, restore: do not read back and compare after writing\n"
    "  --verify          program, restore: read back and compare (the default)\n"
    "  --diff FILE       program, restore, verify: write every differing range to FILE\n"
    "  --force           restore: also into a radio whose serial number is not the backup's\n"
    "  --serial S        restore: radio S's backup instead of a file; --latest (the default),\n"
    "                    --at TIME (the newest taken at or before it, UTC) or --id ID chooses\n"
    "  --keep N, --older-than DAYS, --dry-run\n"
    "                    backups prune: keep each radio's newest N, remove what is older than\n"
    "                    DAYS (both: only what both would remove), only list what would go\n"
    "  --history URL     keep the service history in postgresql://[user[:password]@]host[:port]/db\n"
    "                    (or sqlite:/path/file) instead of TOLVAN_HISTORY or the default file\n"
    "                    $XDG_DATA_HOME/tolvan/history.sqlite\n"
    "  --help            this text\n"
    "  --version         version information\n"
    "\n"
    "COM N is the device named by the environment variable TOLVAN_COM<N>, else by a line\n"
    "COM<N>=<path> in ports.conf beside com.ini, else /dev/ttyS<N-1>.\n"
    "\n"
    "Finding the radio's cable: run tolvan port list, plug the cable in, run it again; the\n"
    "new entry is the cable. Then tolvan port set N usb:VID:PID (or its by-path name when\n"
    "two identical cables are plugged in). tolvan doctor explains a port that cannot be opened.\n"
    "\n"
    "Backups go to $XDG_DATA_HOME/tolvan/backups/<serial>/<UTC time>-<archive>.tvn\n"
    "(default ~/.local/share), folders mode 0700, files 0600. With a PostgreSQL history\n"
    "they are shared too: stored on the server with their SHA-256, bench and user, so\n"
    "another bench can restore them by serial number; while the server is away they wait\n"
    "in $XDG_DATA_HOME/tolvan/history-postgresql-HASH-backups.pending.jsonl and go in\n"
    "with the next command that reaches it. TOLVAN_BENCH_HOST names the bench instead of\n"
    "the host.\n"
    "\n"
    "Several radios (program, restore, verify, backup, serial read, tempcomp read and write):\n"
    "one worker each, one progress line each on a terminal, then a summary table; --diff\n"
    "FILE and --trace FILE become FILE.1, FILE.2, ...; backup OUTPUT becomes OUTPUT-SERIAL;\n"
    "each radio leaves its own row in the service history.\n"
    "\n"
    "exit status: 0 success (every radio); 1 the radio or the line failed during the\n"
    "exchange, or a backup, verification or identity check failed (any radio); 2 nothing\n"
    "was sent to the radio, or to any radio (bad usage, bad input, a device named twice,\n"
    "port, backups folder or output cannot be opened or created, --device matches no device\n"
    "or several, restore into another radio); 130 interrupted by SIGINT, 143 by SIGTERM\n"
    "(nothing more sent, no reset; a second signal ends at once). doctor: 0 when no check\n"
    "fails, 1 otherwise.\n";

// Printed with a newline to standard output for --version, which then ends with success.
inline constexpr const char* kVersion = "tolvan (Tolvan Tool) R01.04.00";

// %s: the refusal itself; it names the program and points to --help.
inline constexpr const char* kBadUsage = "tolvan: %s (see tolvan --help)";
// %s: the archive path; %zu: its record count; %ld: its byte count.
inline constexpr const char* kArchiveOk = "%s: %zu records, %ld bytes: archive is valid";
// %s: the archive path.
inline constexpr const char* kArchiveBad = "%s: not a valid Tolvan Archive File";
// %s: the output path, which is refused rather than overwritten.
inline constexpr const char* kOutputExists = "%s already exists; choose another name";
// %d: the COM number, %s: the device it resolves to.
inline constexpr const char* kPortShow = "COM %d: %s";
// %s: the folder where com.ini was looked for.
inline constexpr const char* kPortNotConfigured = "COM port has not yet been configured (no com.ini in %s)";
// %d: the COM number just written to com.ini.
inline constexpr const char* kPortSet = "COM Port %d currently selected";
inline constexpr const char* kPortSetFailed = "Could not initiate COM Port";
// The same range of 1 to 9 that the usage gives for port set.
inline constexpr const char* kPortNumberBad = "port number must be 1 to 9";
// %s: the trace path as given.
inline constexpr const char* kTraceOpenFailed = "Cannot open trace file %s";

}  // namespace tolvan::cli
