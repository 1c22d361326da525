#include "cli/safety_commands.h"

#include <cstdio>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/cli_reporter.h"
#include "cli/cli_texts.h"
#include "cli/safety_texts.h"
#include "service/atomic_file.h"
#include "service/backup_store.h"
#include "service/cause_line.h"

namespace tolvan::cli {
namespace {

enum Exit { kOk = 0, kRadioFailed = 1, kNothingSent = 2 };

int exitFor(const FlowResult& r)
{
    if (r.ok())
        return kOk;
    return r.outcome == FlowResult::Outcome::Refused ? kNothingSent : kRadioFailed;
}

std::string format1(const char* pattern, const std::string& a)
{
    const int n = std::snprintf(nullptr, 0, pattern, a.c_str());
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, a.c_str());
    return text;
}

void line(std::FILE* to, const std::string& text) { std::fprintf(to, "%s\n", text.c_str()); }

ArchiveCheck load(const std::string& path)
{
    ArchiveCheck a = checkArchiveFile(path);
    if (!a.ok) {
        line(stderr, format1(kArchiveBad, path));
        line(stderr, texts::kCausePrefix + a.message());
    }
    return a;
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
void printDifferences(const std::vector<DiffRange>& diffs)
{
    if (diffs.empty())
        return;
    std::fprintf(stderr, kDiffSummary, diffs.size(), diffBytes(diffs));
    std::fputc('\n', stderr);
    for (std::size_t i = 0; i < diffs.size() && i < kDiffRangesShown; ++i) {
        const DiffRange& d = diffs[i];
        const std::string more = d.radio.size() > kDiffBytesShown ? " .." : "";
        std::fprintf(stderr, kDiffRadio, d.address, d.length(), (hexBytes(d.radio, 0, kDiffBytesShown) + more).c_str());
        std::fputc('\n', stderr);
        std::fprintf(stderr, kDiffArchive, "", (hexBytes(d.archive, 0, kDiffBytesShown) + more).c_str());
        std::fputc('\n', stderr);
    }
    if (diffs.size() > kDiffRangesShown) {
        std::fprintf(stderr, kDiffMore, diffs.size() - kDiffRangesShown, diffs.size());
        std::fputc('\n', stderr);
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

// Checked before anything is sent, so a bad --diff costs the radio nothing.
bool diffFileUsable(const SafetyOptions& o)
{
    if (o.diffFile.empty())
        return true;
    const std::string problem = probeCreatable(o.diffFile);
    if (problem.empty())
        return true;
    line(stderr, format1(kBadUsage, "--diff: " + problem));
    return false;
}

// A listing that cannot be written turns a success into a failure: the technician asked for it.
bool writeDiffFile(const SafetyOptions& o, const std::vector<DiffRange>& diffs)
{
    if (o.diffFile.empty())
        return true;
    const AtomicWriteResult w = writeFileAtomically(o.diffFile, differenceListing(diffs), 0600, ExistingFile::Replace);
    if (!w.ok) {
        std::fprintf(stderr, kDiffCannotWrite, o.diffFile.c_str(), w.message.c_str());
        std::fputc('\n', stderr);
        return false;
    }
    return true;
}

int report(CliReporter& reporter, const SafetyOptions& o, const FlowResult& r)
{
    reporter.emit(r.ok());
    for (const std::string& l : causeLines(r, o.device))
        line(stderr, l);
    return exitFor(r);
}

int safeRun(const SafetyOptions& o, const ArchiveCheck& a, const std::string& command, const std::string& archivePath,
            const std::string& requiredSerial)
{
    const std::string root = backupsRoot();
    if (o.backup) {
        if (const std::string problem = prepareBackupsRoot(root); !problem.empty()) {
            line(stderr, kBackupsFolderBad);
            line(stderr, texts::kCausePrefix + problem);
            return kNothingSent;
        }
    }
    if (!diffFileUsable(o))
        return kNothingSent;

    SafeRunOptions run;
    run.backup = o.backup;
    run.verify = o.verify;
    run.requiredSerial = requiredSerial;
    run.saveBackup = [&](const std::vector<ArchiveRecord>& image, const RadioIdentity& id, std::string* error) {
        const std::string folder = prepareBackupFolder(root, id.serial, error);
        if (folder.empty())
            return std::string();
        BackupInfo info;
        info.serial = id.serial;
        info.tempComp = id.tempComp;
        info.taken = std::time(nullptr);
        info.archiveName = baseName(archivePath);
        const std::string path = saveBackup(folder, info, backupText(image, info), error);
        if (!path.empty()) {
            // Shown before the first write, so the way back is known whatever happens next.
            std::fprintf(stdout, kBackupSaved, path.c_str());
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        return path;
    };

    CliReporter reporter(o.showProgress, CommandFlows::safetyNetBytes(a, run));
    RecordedFlows flows(reporter, o.connect, o.history);
    SafeRunReport rep;
    const FlowResult r = flows.programWithSafetyNet(command, a, archivePath, run, &rep);
    const int status = report(reporter, o, r);
    printDifferences(rep.differences);
    // A listing exists once the comparison ran to its end.
    const bool compared = rep.verified || !rep.differences.empty();
    const bool listed = !compared || writeDiffFile(o, rep.differences);
    const bool wrote = rep.failedAt >= SafeRunReport::Step::Write || rep.failedAt == SafeRunReport::Step::None;
    if (!r.ok() && wrote && !rep.backupPath.empty()) {
        line(stderr, format1(kBackupNamed, rep.backupPath));
        line(stderr, format1(kRestoreAdvice, rep.backupPath));
    }
    if (status == kOk && !listed)
        return kRadioFailed;
    return status;
}

}  // namespace

int programCommand(const SafetyOptions& o, const std::string& archivePath)
{
    const ArchiveCheck a = load(archivePath);
    if (!a.ok)
        return kNothingSent;
    return safeRun(o, a, "program", archivePath, "");
}

int restoreCommand(const SafetyOptions& o, const std::string& backupPath)
{
    const ArchiveCheck a = load(backupPath);
    if (!a.ok)
        return kNothingSent;
    std::string serial;
    if (!o.force) {
        const auto info = readBackupInfo(backupPath);
        if (!info || info->serial.empty()) {
            line(stderr, format1(kRestoreNoSerial, backupPath));
            return kNothingSent;
        }
        serial = info->serial;
    }
    return safeRun(o, a, "restore", backupPath, serial);
}

int verifyCommand(const SafetyOptions& o, const std::string& archivePath)
{
    const ArchiveCheck a = load(archivePath);
    if (!a.ok)
        return kNothingSent;
    if (!diffFileUsable(o))
        return kNothingSent;
    CliReporter reporter(o.showProgress, imageBytes(memoryImage(a.records)));
    RecordedFlows flows(reporter, o.connect, o.history);
    std::vector<DiffRange> diffs;
    const FlowResult r = flows.verifyCodeplug(a, archivePath, &diffs);
    const int status = report(reporter, o, r);
    printDifferences(diffs);
    const bool compared = r.ok() || !diffs.empty();
    if (compared && !writeDiffFile(o, diffs) && status == kOk)
        return kRadioFailed;
    return status;
}

int backupCommand(const SafetyOptions& o, const std::string& archivePath, const std::string& output)
{
    const ArchiveCheck a = load(archivePath);
    if (!a.ok)
        return kNothingSent;
    struct stat st{};
    if (lstat(output.c_str(), &st) == 0) {
        line(stderr, format1(kOutputExists, output));
        return kNothingSent;
    }
    // The output must be possible before the radio is read at all.
    if (const std::string problem = probeCreatable(output); !problem.empty()) {
        line(stderr, texts::kCannotBackUp);
        line(stderr, texts::kCausePrefix + problem);
        return kNothingSent;
    }
    CliReporter reporter(o.showProgress, imageBytes(memoryImage(a.records)));
    CommandFlows flows(reporter, o.connect);
    std::vector<ArchiveRecord> memory;
    RadioIdentity id;
    FlowHistory::Operation op;
    if (o.history) {
        op = o.history->begin("backup");
        FlowHistory::setArchive(op, archivePath);
    }
    FlowResult r = flows.backupCodeplug(a, &memory, &id);
    auto record = [&] {
        if (!o.history)
            return;
        if (!(id == RadioIdentity{})) {
            op.row.serial = id.serial;
            op.row.tempCompBefore = tempCompRecordText(id.tempComp);
        }
        if (r.ok())
            op.row.backupPath = output;
        o.history->finish(op, r);
    };
    if (!r.ok()) {
        record();
        return report(reporter, o, r);
    }
    BackupInfo info;
    info.serial = id.serial;
    info.tempComp = id.tempComp;
    info.taken = std::time(nullptr);
    info.archiveName = baseName(archivePath);
    const AtomicWriteResult w = writeFileAtomically(output, backupText(memory, info), 0600, ExistingFile::Keep);
    if (!w.ok) {
        r.outcome = FlowResult::Outcome::Failed;
        r.detail = w.message;
        record();
        reporter.emit(false);
        line(stderr, texts::kCannotBackUp);
        line(stderr, texts::kCausePrefix + w.message);
        return kRadioFailed;
    }
    record();
    reporter.message(texts::kBackedUp, texts::kNote, MessageKind::Information);
    reporter.emit(true);
    return kOk;
}

int backupsCommand(const std::string& serial)
{
    const std::string root = backupsRoot();
    if (root.empty()) {
        line(stderr, format1(kBackupsNoRoot, "neither XDG_DATA_HOME nor HOME names a folder"));
        return kNothingSent;
    }
    const std::vector<BackupEntry> found = listBackups(root, serial);
    if (found.empty()) {
        if (serial.empty())
            line(stdout, format1(kBackupsNone, root));
        else
            std::printf(kBackupsNoneFor, escapeName(serial).c_str(), root.c_str()), std::printf("\n");
        return kOk;
    }
    std::printf(kBackupsHead, "TIME", "SERIAL", "ARCHIVE", "BYTES", "PATH");
    std::printf("\n");
    for (const BackupEntry& e : found) {
        const std::string bytes = e.bytes >= 0 ? std::to_string(e.bytes) : "?";
        std::printf(kBackupsRow, displayTime(e.info.taken).c_str(), escapeName(e.info.serial).c_str(),
                    escapeName(e.info.archiveName.empty() ? "-" : e.info.archiveName).c_str(), bytes.c_str(),
                    e.path.c_str());
        std::printf("\n");
    }
    return kOk;
}

}  // namespace tolvan::cli
