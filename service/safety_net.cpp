/*
 * Turns a run's reads into files and history. differenceListing renders verification differences
 * as hex text. backupSaver and fileBackupSaver build the saveBackup callbacks a run calls with its
 * backup read: the first saves into a folder per serial number and may share a copy, the second
 * writes to a path chosen from the serial number. backupFileProblem checks such a path before the
 * radio is read, and backUpRadio runs a read-only backup through CommandFlows, saves it and
 * finishes a history row.
 */
#include "service/safety_net.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <sys/stat.h>

#include "files/write_file.h"
#include "history/record.h"
#include "service/backup_store.h"
#include "service/texts.h"

namespace tolvan {

// Bytes from `from`, at most `count`, clipped to the vector's end, as space-separated upper-case
// pairs: {0x0A, 0xFF} gives "0A FF"; an empty string when from is past the end.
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

// Each range gets a line with its address and length, then one radio line and one archive line per
// kDiffLineBytes bytes, each starting at that line's address.
std::string differenceListing(const std::vector<DiffRange>& diffs)
{
    std::string text = std::string(safety_texts::kDiffFileHead) + "\n";
    if (diffs.empty())
        return text + safety_texts::kDiffFileNone + "\n";
    char head[64];
    for (const DiffRange& d : diffs) {
        std::snprintf(head, sizeof head, "0x%06lX %ld\n", d.address, d.length());
        text += head;
        for (std::size_t at = 0; at < d.radio.size(); at += kDiffLineBytes) {
            std::snprintf(head, sizeof head, "  0x%06lX radio   ", d.address + static_cast<long>(at));
            text += head + hexBytes(d.radio, at, kDiffLineBytes) + "\n";
            std::snprintf(head, sizeof head, "  0x%06lX archive ", d.address + static_cast<long>(at));
            text += head + hexBytes(d.archive, at, kDiffLineBytes) + "\n";
        }
    }
    return text;
}

BackupSaver backupSaver(const files::FolderPlace& root, const std::string& archiveName,
                        std::function<void(const std::string& path)> onSaved, BackupShare share)
{
    // The captures are copies, so the saver works after the arguments are gone; an empty return
    // tells the run the save failed.
    return [root, archiveName, onSaved, share](const std::vector<ArchiveRecord>& image, const RadioIdentity& id,
                                        std::string* error) {
        const files::Folder folder = openBackupFolder(root, id.serial, error);
        if (!folder.ok())
            return std::string();
        BackupInfo info;
        info.serial = id.serial;
        info.tempComp = id.tempComp;
        info.taken = std::time(nullptr);
        info.archiveName = archiveName;
        info.id = history::newRecordId();
        const std::string path = saveBackup(folder, info, backupText(image, info), error);
        // Told before the first write, so the way back is known whatever happens next.
        if (!path.empty() && onSaved)
            onSaved(path);
        // The shared copy (or its place in the queue) follows the local file.
        if (!path.empty() && share.sharing && share.sharing->active())
            for (const std::string& w : share.sharing->share(sharedBackupOf(image, info, share.programVersion)))
                if (share.warn)
                    share.warn(w);
        return path;
    };
}

namespace {

// The message with its first %s replaced by the path.
std::string fileExists(const std::string& path)
{
    std::string text = texts::kBackupFileExists;
    return text.replace(text.find("%s"), 2, path);
}

std::string lastPart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

BackupSaver fileBackupSaver(std::function<std::string(const std::string& serial)> target,
                            const std::string& archiveName)
{
    // Only the archive's last path part goes into the backup's info.
    return [target = std::move(target), name = lastPart(archiveName)](
               const std::vector<ArchiveRecord>& memory, const RadioIdentity& id, std::string* error) {
        BackupInfo info;
        info.serial = id.serial;
        info.tempComp = id.tempComp;
        info.taken = std::time(nullptr);
        info.archiveName = name;
        const std::string path = target(id.serial);
        // Under its final name only whole, and never over a file that exists.
        const files::WriteResult w = files::writeFileAt(path, backupText(memory, info), 0600, files::Existing::Keep);
        // A file already there comes back as EEXIST and is reported with the exists message; any
        // other failure keeps the write's own message.
        if (!w.ok) {
            *error = w.error == EEXIST ? fileExists(path) : w.message;
            return std::string();
        }
        return path;
    };
}

// With mustNotExist, lstat finds anything at the path, a link included, and the answer says it
// exists; otherwise the path is probed for creation.
BackupFileProblem backupFileProblem(const std::string& path, bool mustNotExist)
{
    struct stat st{};
    if (mustNotExist && ::lstat(path.c_str(), &st) == 0)
        return {true, fileExists(path)};
    // The file must be possible before the radio is read at all.
    return {false, files::probeCreatable(path)};
}

FlowResult backUpRadio(CommandFlows& flows, Reporter& reporter, FlowHistory* history, const ArchiveCheck& archive,
                       const std::string& archivePath, const BackupSaver& save, BackupRun* run,
                       const std::function<void(const RadioIdentity&)>& identified)
{
    // A caller passing no BackupRun still has identity and path tracked locally for the history
    // row.
    BackupRun own;
    BackupRun& out = run ? *run : own;
    std::vector<ArchiveRecord> memory;
    FlowHistory::Operation op;
    if (history) {
        op = history->begin("backup");
        FlowHistory::setArchive(op, archivePath);
    }
    // The row once the backup file is written, or why not.
    const auto recorded = [&](const FlowResult& result) {
        if (history) {
            if (!(out.identity == RadioIdentity{})) {
                op.row.serial = out.identity.serial;
                op.row.tempCompBefore = tempCompRecordText(out.identity.tempComp);
            }
            op.row.backupPath = out.written;
            history->finish(op, result);
        }
        return result;
    };
    const FlowResult r = flows.backupCodeplug(archive, &memory, &out.identity);
    // The caller hears any identity read, even when the backup then failed.
    if (!out.identity.serial.empty() && identified)
        identified(out.identity);
    if (!r.ok())
        return recorded(r);
    std::string error;
    // Saved only after the whole read succeeded; a failed save is Failed, with the saver's reason
    // and the read's device path.
    const std::string written = save(memory, out.identity, &error);
    if (written.empty()) {
        reporter.message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
        FlowResult failed;
        failed.outcome = FlowResult::Outcome::Failed;
        failed.detail = error;
        failed.devicePath = r.devicePath;
        return recorded(failed);
    }
    out.written = written;
    reporter.message(texts::kBackedUp, texts::kNote, MessageKind::Information);
    return recorded(r);
}

}  // namespace tolvan
