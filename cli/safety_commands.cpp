#include "cli/safety_commands.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/cli_reporter.h"
#include "cli/cli_texts.h"
#include "cli/history_texts.h"
#include "cli/json_events.h"
#include "cli/safety_texts.h"
#include "files/data_home.h"
#include "files/write_file.h"
#include "service/backup_store.h"
#include "service/cause_line.h"

namespace tolvan::cli {
namespace {

enum Exit { kOk = 0, kRadioFailed = 1, kNothingSent = 2 };

std::string format1(const char* pattern, const std::string& a)
{
    const int n = std::snprintf(nullptr, 0, pattern, a.c_str());
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, a.c_str());
    return text;
}


std::string toolVersion()
{
    const std::string v = kVersion;
    return v.substr(v.rfind(' ') + 1);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hexBytes(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t count)
{
    std::string text;
    char pair[4];
    for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (!text.empty())
            text += ' ';
        text += pair;
    }
    return text;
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
    for (std::size_t i = 0; i < diffs.size() && i < kDiffRangesShown; ++i) {
        const DiffRange& d = diffs[i];
        const std::string more = d.radio.size() > kDiffBytesShown ? " .." : "";
        std::snprintf(text, sizeof text, kDiffRadio, d.address, d.length(),
                      (hexBytes(d.radio, 0, kDiffBytesShown) + more).c_str());
        notes.push_back(text);
        std::snprintf(text, sizeof text, kDiffArchive, "", (hexBytes(d.archive, 0, kDiffBytesShown) + more).c_str());
        notes.push_back(text);
    }
    if (diffs.size() > kDiffRangesShown) {
        std::snprintf(text, sizeof text, kDiffMore, diffs.size() - kDiffRangesShown, diffs.size());
        notes.push_back(text);
    }
}

std::string differenceListing(const std::vector<DiffRange>& diffs)
{
    std::string text = std::string(kDiffFileHead) + "\n";
    if (diffs.empty())
        return text + kDiffFileNone + "\n";
    char head[64];
    for (const DiffRange& d : diffs) {
        std::snprintf(head, sizeof head, "0x%06lX %ld\n", d.address, d.length());
        text += head;
        for (std::size_t at = 0; at < d.radio.size(); at += kDiffBytesShown) {
            std::snprintf(head, sizeof head, "  0x%06lX radio   ", d.address + static_cast<long>(at));
            text += head + hexBytes(d.radio, at, kDiffBytesShown) + "\n";
            std::snprintf(head, sizeof head, "  0x%06lX archive ", d.address + static_cast<long>(at));
            text += head + hexBytes(d.archive, at, kDiffBytesShown) + "\n";
        }
    }
    return text;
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
        c.failedAfter = text;
    }
}

FlowResult failedWith(const std::string& detail)
{
    FlowResult r;
    r.outcome = FlowResult::Outcome::Failed;
    r.detail = detail;
    return r;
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
    struct stat st{};
    if (mustNotExist && lstat(output.c_str(), &st) == 0)
        return format1(kOutputExists, output);
    // The output must be possible before the radio is read at all.
    if (const std::string problem = files::probeCreatable(output); !problem.empty())
        return std::string(texts::kCannotBackUp) + "\n" + texts::kCausePrefix + problem;
    return {};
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
    run.requiredSerial = requiredSerial;
    run.identified = [&c](const RadioIdentity& id) { c.setSerial(id.serial); };
    run.saveBackup = [&](const std::vector<ArchiveRecord>& image, const RadioIdentity& id, std::string* error) {
        const files::Folder folder = openBackupFolder(backupsPlace(), id.serial, error);
        if (!folder.ok())
            return std::string();
        BackupInfo info;
        info.serial = id.serial;
        info.tempComp = id.tempComp;
        info.taken = std::time(nullptr);
        info.archiveName = baseName(archivePath);
        info.id = history::newRecordId();
        const std::string path = saveBackup(folder, info, backupText(image, info), error);
        // Told before the first write, so the way back is known whatever happens next.
        if (!path.empty())
            c.saved(path);
        // The local file is the safety net; the shared copy (or its place in the queue) follows it.
        if (!path.empty() && o.sharing && o.sharing->active())
            for (const std::string& w : o.sharing->share(sharedBackupOf(image, info, toolVersion())))
                std::fprintf(stderr, kHistoryWarning, w.c_str());
        return path;
    };

    RecordedFlows flows(*c.reporter, c.connection(), c.history);
    flows.flows().setStopRequest(c.stop);
    SafeRunReport rep;
    const FlowResult r = flows.programWithSafetyNet(o.command, a, archivePath, run, &rep);
    c.value = rep.backupPath;
    addDifferences(c.notes, rep.differences);
    // A listing exists once the comparison ran to its end.
    if (rep.verified || !rep.differences.empty())
        writeDiffFile(c, o.diffFile, rep.differences);
    const bool wrote = rep.failedAt >= SafeRunReport::Step::Write || rep.failedAt == SafeRunReport::Step::None;
    if (!r.ok() && wrote && !rep.backupPath.empty()) {
        c.notes.push_back(format1(kBackupNamed, rep.backupPath));
        c.notes.push_back(format1(kRestoreAdvice, rep.backupPath));
    }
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
    if (r.ok() || !diffs.empty())
        writeDiffFile(c, diffFile, diffs);
    return r;
}

FlowResult backupRadio(RadioContext& c, const ArchiveCheck& a, const std::string& archivePath,
                       const std::function<std::string(const std::string&)>& output)
{
    CommandFlows flows(*c.reporter, c.connection());
    flows.setStopRequest(c.stop);
    std::vector<ArchiveRecord> memory;
    RadioIdentity id;
    FlowHistory::Operation op;
    if (c.history) {
        op = c.history->begin("backup");
        FlowHistory::setArchive(op, archivePath);
    }
    // The row once the backup file is written, or why not.
    const auto recorded = [&](const FlowResult& result, const std::string& written) {
        if (c.history) {
            if (!(id == RadioIdentity{})) {
                op.row.serial = id.serial;
                op.row.tempCompBefore = tempCompRecordText(id.tempComp);
            }
            op.row.backupPath = written;
            c.history->finish(op, result);
        }
        return result;
    };
    const FlowResult r = flows.backupCodeplug(a, &memory, &id);
    if (!id.serial.empty())
        c.setSerial(id.serial);
    if (!r.ok())
        return recorded(r, "");
    BackupInfo info;
    info.serial = id.serial;
    info.tempComp = id.tempComp;
    info.taken = std::time(nullptr);
    info.archiveName = baseName(archivePath);
    const std::string target = output(id.serial);
    // Under its final name only whole, and never over a file that exists.
    const files::WriteResult w = files::writeFileAt(target, backupText(memory, info), 0600, files::Existing::Keep);
    if (!w.ok) {
        c.reporter->message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
        FlowResult failed = failedWith(w.error == EEXIST ? format1(kOutputExists, target) : w.message);
        failed.devicePath = r.devicePath;
        return recorded(failed, "");
    }
    c.value = target;
    c.reporter->message(texts::kBackedUp, texts::kNote, MessageKind::Information);
    return recorded(r, target);
}

}  // namespace tolvan::cli
