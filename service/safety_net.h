#pragma once
// What the programs share around a programming run's safety net: saving the
// backup into the radio's folder, and the full listing of differences.

#include <functional>
#include <string>
#include <vector>

#include "files/folder.h"
#include "service/backup_sharing.h"
#include "service/flow_history.h"
#include "service/flows.h"
#include "service/memory_image.h"

namespace tolvan {

namespace safety_texts {
inline constexpr const char* kDiffFileHead = "# address length, then radio and archive bytes, 16 a line";
inline constexpr const char* kDiffFileNone = "# no differences";
}  // namespace safety_texts

// Bytes per line of a listing, and the bytes a short view shows of a range.
inline constexpr std::size_t kDiffLineBytes = 16;

// "0A FF 12" of bytes[from, from + count).
std::string hexBytes(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t count);

// Every differing range, its radio and archive bytes 16 a line.
std::string differenceListing(const std::vector<DiffRange>& diffs);

// The saveBackup of a safety-net run: the image read goes to a new file in
// the radio's folder under root, named with archiveName; onSaved hears the
// path before the run writes anything.
using BackupSaver = std::function<std::string(const std::vector<ArchiveRecord>& image, const RadioIdentity& identity,
                                              std::string* error)>;
// With sharing active, the saved backup goes to the shared backups too (or
// their queue); what went wrong there is a warning, never a failed backup:
// the local file is the safety net.
struct BackupShare {
    BackupSharing* sharing = nullptr;
    std::string programVersion;
    std::function<void(const std::string& warning)> warn;
};
BackupSaver backupSaver(const files::FolderPlace& root, const std::string& archiveName,
                        std::function<void(const std::string& path)> onSaved = {}, BackupShare share = {});

// The saveBackup of a backup into a file the technician named: written whole
// or not at all, never over a file that exists. target names the file for the
// radio's serial number.
BackupSaver fileBackupSaver(std::function<std::string(const std::string& serial)> target,
                            const std::string& archiveName);

// Why no backup can go to path, known before the radio is read: something
// is there already (a file, a folder, a link; when mustNotExist), or no file
// can be created beside it. Empty text when it can.
struct BackupFileProblem {
    bool exists = false;
    std::string text;
};
BackupFileProblem backupFileProblem(const std::string& path, bool mustNotExist);

// Back up: reads the memory the archive covers and hands it to save (which
// returns the file written, or empty with the reason), recorded in history
// as "backup". identified hears the radio's identity once it has been read.
struct BackupRun {
    RadioIdentity identity;
    std::string written;
};
FlowResult backUpRadio(CommandFlows& flows, Reporter& reporter, FlowHistory* history, const ArchiveCheck& archive,
                       const std::string& archivePath, const BackupSaver& save, BackupRun* run,
                       const std::function<void(const RadioIdentity&)>& identified = {});

}  // namespace tolvan
