/*
 * Carries one radio's part of program, restore, verify and backup, and the checks made before any
 * radio is asked. Each radio function runs a flow over c.connection() with c.stop as its stop
 * request, then copies the outcome into the RadioContext: program's backup path or backup's
 * written file into c.value, write counts into c.writes, and lines for the terminal into c.notes.
 * A --diff listing that cannot be written sets c.failedAfter, while the flow result is returned
 * unchanged. Each check returns empty when nothing stands in the way, otherwise the refusal text.
 */
#include "cli/safety_commands.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/cli_reporter.h"
#include "cli/cli_texts.h"
#include "cli/history_command.h"
#include "cli/history_texts.h"
#include "cli/json_events.h"
#include "cli/safety_texts.h"
#include "files/data_home.h"
#include "files/write_file.h"
#include "service/backup_store.h"
#include "service/cause_line.h"
#include "service/safety_net.h"

namespace tolvan::cli {
namespace {

enum Exit { kOk = 0, kRadioFailed = 1, kNothingSent = 2 };

// Formats in two passes: snprintf with no buffer measures the length, then the string is sized to
// it and filled, size()+1 leaving room for the terminator. E.g. kBackupNamed with "a.tvn" gives "
// backup: a.tvn", 15 characters; a negative count gives an empty string.
std::string format1(const char* pattern, const std::string& a)
{
    const int n = std::snprintf(nullptr, 0, pattern, a.c_str());
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, a.c_str());
    return text;
}

// Text after the last slash: "dir/codeplug.tvn" gives "codeplug.tvn", a path without a slash comes
// back whole, and one ending in a slash gives an empty name.
std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long diffBytes(const std::vector<DiffRange>& diffs)
{
    long n = 0;
    for (const DiffRange& d : diffs)
        n += d.length();
    return n;
}

// The first ranges with the first bytes of each, then how many more.
void addDifferences(std::vector<std::string>& notes, const std::vector<DiffRange>& diffs)
{
    if (diffs.empty())
        return;
    char text[256];
    std::snprintf(text, sizeof text, kDiffSummary, diffs.size(), diffBytes(diffs));
    notes.push_back(text);
    // At most kDiffRangesShown ranges, each as a radio line and an archive line; with 25 ranges,
    // 20 are shown and the note after the loop says 5 more of 25.
    for (std::size_t i = 0; i < diffs.size() && i < kDiffRangesShown; ++i) {
        const DiffRange& d = diffs[i];
        // The marker is chosen by the radio side's length and appended to both lines, whose bytes
        // are cut at kDiffBytesShown.
        const std::string more = d.radio.size() > kDiffBytesShown ? " .." : "";
        std::snprintf(text, sizeof text, kDiffRadio, d.address, d.length(),
                      (tolvan::hexBytes(d.radio, 0, kDiffBytesShown) + more).c_str());
        notes.push_back(text);
        // The empty string fills the columns where the radio line has its address and length.
        std::snprintf(text, sizeof text, kDiffArchive, "", (tolvan::hexBytes(d.archive, 0, kDiffBytesShown) + more).c_str());
        notes.push_back(text);
    }
    if (diffs.size() > kDiffRangesShown) {
        std::snprintf(text, sizeof text, kDiffMore, diffs.size() - kDiffRangesShown, diffs.size());
        notes.push_back(text);
    }
}

// A listing that cannot be written turns a success into a failure: the technician asked for it.
void writeDiffFile(RadioContext& c, const std::string& file, const std::vector<DiffRange>& diffs)
{
    if (file.empty())
        return;
    const files::WriteResult w = files::writeFileAt(file, differenceListing(diffs), 0600, files::Existing::Replace);
    if (!w.ok) {
        char text[2048];
        std::snprintf(text, sizeof text, kDiffCannotWrite, file.c_str(), w.message.c_str());
        c.notes.push_back(text);
        // Session::single turns an ok result into kRadioFailed when failedAfter is set, so the run
        // exits as failed.
        c.failedAfter = text;
    }
}

}  // namespace

std::string backupsFolderProblem()
{
    const std::string problem = prepareBackupsRoot(backupsPlace());
    return problem.empty() ? problem : std::string(kBackupsFolderBad) + "\n" + texts::kCausePrefix + problem;
}

// Checked before anything is sent, so a bad --diff costs the radio nothing.
std::string diffFileProblem(const std::string& diffFile)
{
    if (diffFile.empty())
        return {};
    const std::string problem = files::probeCreatable(diffFile);
    return problem.empty() ? problem : format1(kBadUsage, "--diff: " + problem);
}

std::string restoreSerialProblem(const std::string& backupPath, std::string* serial)
{
    const auto info = readBackupInfo(backupPath);
    // Refused when the backup cannot be read or names no serial.
    if (!info || info->serial.empty())
        return format1(kRestoreNoSerial, backupPath);
    // Edited or moved into another radio's folder: which radio it belongs to is in doubt.
    if (const auto folder = backupFolderSerial(backupPath); folder && *folder != info->serial) {
        char text[4096];
        std::snprintf(text, sizeof text, kRestoreFolderDisagrees, backupPath.c_str(), escapeName(info->serial).c_str(),
                      escapeName(*folder).c_str());
        return text;
    }
    *serial = info->serial;
    return {};
}

std::string backupOutputProblem(const std::string& output, bool mustNotExist)
{
    const BackupFileProblem problem = backupFileProblem(output, mustNotExist);
    // A problem with an existing file is returned as it is; any other gets the cannot-back-up
    // heading and the cause on the next line after the cause prefix.
    if (problem.text.empty() || problem.exists)
        return problem.text;
    return std::string(texts::kCannotBackUp) + "\n" + texts::kCausePrefix + problem.text;
}

std::string archiveBaseName(const std::string& path) { return baseName(path); }

long programRunBytes(const ArchiveCheck& archive, const SafetyOptions& options)
{
    SafeRunOptions run;
    run.backup = options.backup;
    run.verify = options.verify;
    return CommandFlows::safetyNetBytes(archive, run);
}

FlowResult programRadio(RadioContext& c, const ArchiveCheck& a, const std::string& archivePath, const SafetyOptions& o,
                        const std::string& requiredSerial)
{
    SafeRunOptions run;
    run.backup = o.backup;
    run.verify = o.verify;
    run.full = o.full;
    run.requiredSerial = requiredSerial;
    run.identified = [&c](const RadioIdentity& id) { c.setSerial(id.serial); };
    const BackupShare share{o.sharing, programVersion(),
                            [](const std::string& w) { std::fprintf(stderr, kHistoryWarning, w.c_str()); }};
    run.saveBackup =
        backupSaver(backupsPlace(), baseName(archivePath), [&c](const std::string& path) { c.saved(path); }, share);

    RecordedFlows flows(*c.reporter, c.connection(), c.history);
    flows.flows().setStopRequest(c.stop);
    SafeRunReport rep;
    const FlowResult r = flows.programWithSafetyNet(o.command, a, archivePath, run, &rep);
    c.value = rep.backupPath;
    // A negative framesTotal means the report has no write counts, and c.writes is then left as it
    // was.
    if (rep.framesTotal >= 0)
        c.writes = WriteCounts{rep.framesTotal, rep.framesWritten, rep.framesSkipped, rep.bytesWritten};
    addDifferences(c.notes, rep.differences);
    // A listing exists once the comparison ran to its end.
    if (rep.verified || !rep.differences.empty())
        writeDiffFile(c, o.diffFile, rep.differences);
    // Step values are ordered, so this holds for a failure at the write step or any later one, or
    // for no failure; a failure at any earlier step leaves wrote false.
    const bool wrote = rep.failedAt >= SafeRunReport::Step::Write || rep.failedAt == SafeRunReport::Step::None;
    if (!r.ok() && wrote && !rep.backupPath.empty()) {
        c.notes.push_back(format1(kBackupNamed, rep.backupPath));
        c.notes.push_back(format1(kRestoreAdvice, rep.backupPath));
    }
    // What a run got into the radio stays there: the next one compares and goes on.
    if (!r.ok() && wrote && rep.framesTotal >= 0)
        c.notes.push_back(o.backup ? kResumeAdvice : kResumeAdviceNoBackup);
    return r;
}

FlowResult verifyRadio(RadioContext& c, const ArchiveCheck& a, const std::string& archivePath,
                       const std::string& diffFile)
{
    RecordedFlows flows(*c.reporter, c.connection(), c.history);
    flows.flows().setStopRequest(c.stop);
    c.reporter->phase(texts::kPhaseVerify);
    std::vector<DiffRange> diffs;
    const FlowResult r = flows.verifyCodeplug(a, archivePath, &diffs);
    addDifferences(c.notes, diffs);
    // A listing is written when the flow succeeded or found differences; a failure without
    // differences writes none.
    if (r.ok() || !diffs.empty())
        writeDiffFile(c, diffFile, diffs);
    return r;
}

FlowResult backupRadio(RadioContext& c, const ArchiveCheck& a, const std::string& archivePath,
                       const std::function<std::string(const std::string&)>& output)
{
    // Plain CommandFlows here; the history goes to backUpRadio itself instead.
    CommandFlows flows(*c.reporter, c.connection());
    flows.setStopRequest(c.stop);
    const BackupSaver save = fileBackupSaver(output, baseName(archivePath));
    BackupRun run;
    const FlowResult r = backUpRadio(flows, *c.reporter, c.history, a, archivePath, save, &run,
                                     [&c](const RadioIdentity& id) { c.setSerial(id.serial); });
    if (r.ok())
        c.value = run.written;
    return r;
}

std::string writtenLine(const WriteCounts& w)
{
    if (!w.known())
        return {};
    char text[160];
    // The skipped count shows only when positive: 10 written of 10 frames with 0 skipped gives
    // "Wrote 10 of 10 frames".
    if (w.skipped > 0)
        std::snprintf(text, sizeof text, kWroteFramesSkipped, w.written, w.frames, w.skipped);
    else
        std::snprintf(text, sizeof text, kWroteFrames, w.written, w.frames);
    return text;
}

}  // namespace tolvan::cli
