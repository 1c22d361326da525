#pragma once
// The commands that read before they write or compare afterwards: program
// (backup, write, verify, identity guard), restore, verify, backup.
// Each radio's part works on a RadioContext, so one radio on the terminal and
// several radios (one worker each) run the same code; what is checked before
// any radio is asked comes back as the text that refuses the command.

#include <string>

#include "archive/archive_check.h"
#include "cli/fleet.h"
#include "service/backup_sharing.h"
#include "service/flow_history.h"
#include "service/flows.h"

namespace tolvan::cli {

struct SafetyOptions {
    bool backup = true;    // --no-backup turns it off
    bool verify = true;    // --no-verify turns it off
    bool full = false;     // --full: write every frame, held already or not
    std::string diffFile;  // --diff FILE of this radio; empty for none
    std::string command = "program";  // or "restore": the name of the history row
    BackupSharing* sharing = nullptr;  // where a backup goes besides this bench's folder
};

// Checks before any radio is asked; each returns the refusal text, or empty.
std::string backupsFolderProblem();
std::string diffFileProblem(const std::string& diffFile);
// restore without --force: the serial number the backup names.
std::string restoreSerialProblem(const std::string& backupPath, std::string* serial);
std::string backupOutputProblem(const std::string& output, bool mustNotExist);

// The file name a run records in its backup ("codeplug.tvn").
std::string archiveBaseName(const std::string& path);

// The bytes a run exchanges, for its progress total.
long programRunBytes(const ArchiveCheck& archive, const SafetyOptions& options);

// One radio's part, recorded in c.history. archivePath: the archive as named
// on the command line. requiredSerial: restore's radio, empty for any.
FlowResult programRadio(RadioContext& c, const ArchiveCheck& archive, const std::string& archivePath,
                        const SafetyOptions& options, const std::string& requiredSerial);
FlowResult verifyRadio(RadioContext& c, const ArchiveCheck& archive, const std::string& archivePath,
                       const std::string& diffFile);
// Reads the memory and writes it to output(serial) (never over an existing file).
FlowResult backupRadio(RadioContext& c, const ArchiveCheck& archive, const std::string& archivePath,
                       const std::function<std::string(const std::string& serial)>& output);

// "Wrote 3 of 122 frames (119 already held the archive)"; empty when the
// write was not reached.
std::string writtenLine(const WriteCounts& counts);

}  // namespace tolvan::cli
