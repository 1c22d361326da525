// tolvan program ARCHIVE, tolvan restore BACKUP: backup, write, read-back,
// identity check, then the reset.

#include "cli/backups_command.h"
#include "cli/backups_texts.h"
#include "cli/safety_commands.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

// The archive is loaded and checked first; if it fails, the run stops with kNothingSent. A restore
// without --force must pass restoreSerialProblem, which also fills serial. The flags become
// SafetyOptions, the command and path are recorded, and onRadios runs the per-radio write after
// the check callback.
int program(Session& s, bool restore, const std::string& path)
{
    ArchiveCheck a = s.load(path);
    if (!a.ok)
        return kNothingSent;
    std::string serial;
    // serial stays empty for program and for a forced restore, and is passed as it is to
    // programRadio for every radio.
    if (restore && !s.opt().force) {
        if (const std::string problem = restoreSerialProblem(path, &serial); !problem.empty())
            return refuse(problem, s.commandName());
    }
    SafetyOptions options;
    options.backup = !s.opt().noBackup;
    options.verify = !s.opt().noVerify;
    options.full = s.opt().full;
    options.sharing = &s.sharing();
    options.command = restore ? "restore" : "program";
    s.recordAs(options.command, path);
    // onRadios calls this with a count. It reports a backups-folder problem only when backups are
    // on, then whatever diffProblems(count) finds. options is captured by value.
    const auto check = [&s, options](std::size_t count) {
        if (options.backup)
            if (std::string problem = backupsFolderProblem(); !problem.empty())
                return problem;
        return s.diffProblems(count);
    };
    // The run reads the radio's identity itself: no separate serial number read.
    return s.onRadios(
        [&s, a, path, options, serial](RadioContext& c) {
            // Each radio writes with its own copy of the options, whose diff file s.diffFor picks
            // from the radio's index among s.radioCount() radios.
            SafetyOptions mine = options;
            mine.diffFile = s.diffFor(c.index, s.radioCount());
            return programRadio(c, a, path, mine, serial);
        },
        programRunBytes(a, options), false, check);
}

// restore BACKUP, or restore --serial S [--latest | --at TIME | --id ID]: a
// backup chosen by serial number is fetched and checked, then restored as a file is.
int restore(Session& s)
{
    RestoreChoice choice;
    bool latest = false;
    const std::vector<std::string>& own = s.own();
    // Each value-taking option reads the next word as its value through own[++i], which also skips
    // that word.
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (own[i] == "--latest")
            latest = true;
        else if (own[i] == "--serial")
            choice.serial = own[++i];
        else if (own[i] == "--at")
            choice.at = own[++i];
        else if (own[i] == "--id")
            choice.id = own[++i];
    }
    // The checks run in a fixed order: choices without --serial, then a file together with
    // --serial, then a file count other than one, then more than one choice. "--serial S --at T
    // --id I" passes the first three checks and fails the last, because 0 + 1 + 1 = 2.
    const bool bySerial = !choice.serial.empty();
    if (!bySerial && (latest || !choice.at.empty() || !choice.id.empty()))
        return usageError(kRestoreNeedsSerial);
    if (bySerial && !s.args().empty())
        return usageError(kRestoreFileAndSerial);
    if (!bySerial && s.args().size() != 1)
        return usageError(formatted(kWrongArgumentCount, s.commandName()));
    if (latest + !choice.at.empty() + !choice.id.empty() > 1)
        return usageError(kRestoreChoiceBad);
    if (!bySerial)
        return program(s, true, s.args()[0]);
    std::string path;
    // A status other than kOk from backupForRestore is returned unchanged, and nothing is
    // programmed.
    if (const int status = backupForRestore(choice, s.opt().json, s.sharing(), &path); status != kOk)
        return status;
    return program(s, true, path);
}

}  // namespace

std::vector<VerbInfo> programVerbs()
{
    // program needs exactly one archive. The last list holds the shared options it accepts.
    VerbInfo program{"program", "ARCHIVE", 1, 1, {Complete::Archive}, kProgramSummary, kProgramExample,
                     {"--no-backup", "--backup", "--no-verify", "--verify", "--full", "--diff"}};
    program.run = [](Session& s) { return tolvan::cli::program(s, false, s.args()[0]); };
    program.radio = true;
    // restore takes zero or one argument; restore() itself refuses zero arguments without
    // --serial. Of the two verbs, only restore accepts --force.
    VerbInfo restore{"restore", "[BACKUP]", 0, 1, {Complete::Archive}, kRestoreSummary, kRestoreExample,
                     {"--force", "--no-backup", "--backup", "--no-verify", "--verify", "--full", "--diff"}};
    restore.own = {
        {"--serial", "", "S", kHelpRestoreSerial, Complete::Serial},
        {"--latest", "", "", kHelpLatest},
        {"--at", "", "TIME", kHelpAt},
        {"--id", "", "ID", kHelpId},
    };
    restore.run = tolvan::cli::restore;
    restore.radio = true;
    return {program, restore};
}

}  // namespace tolvan::cli
