#pragma once
// Writing a file so that its name only ever holds a whole file: the content
// goes to a new file under a unique hidden name in the same opened folder
// (created exclusively, never through a link), is synced, gets its mode on
// the descriptor (the umask has no say), and is renamed over the name; the
// folder is synced so the rename lasts. On any failure only the temporary
// file this write created is removed.

#include <string>

#include <sys/types.h>

#include "files/folder.h"

namespace tolvan::files {

struct WriteResult {
    bool ok = false;
    int error = 0;         // errno of the step that failed
    std::string step;      // "create", "write", "sync", "mode", "rename"
    std::string message;   // "cannot write /path: No space left on device"
};

enum class Existing {
    Keep,     // the name must not exist yet (EEXIST otherwise)
    Replace,  // an existing file is replaced in one step; one we may not write is refused
};

// A whole file waiting under its temporary name; commit renames it into
// place, and one never committed is removed when this goes.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes content to a new temporary file in folder for the name; on
    // failure the result says why and nothing is left.
    static StagedFile stage(const Folder& folder, const std::string& name, const std::string& content, mode_t mode,
                            Existing existing, WriteResult* result);

    bool ready() const { return dir_ >= 0 && !temporary_.empty(); }
    WriteResult commit();
    // Removes the temporary file now.
    void discard();

private:
    int dir_ = -1;  // a duplicate of the folder's descriptor
    std::string folderPath_;
    std::string name_;
    std::string temporary_;
    Existing existing_ = Existing::Keep;
};

WriteResult writeFile(const Folder& folder, const std::string& name, const std::string& content, mode_t mode,
                      Existing existing);
// The same for a path the technician named: its folder is taken as they have it.
WriteResult writeFileAt(const std::string& path, const std::string& content, mode_t mode, Existing existing);

// The mode of the regular file name in folder, or otherwise when there is none.
mode_t modeOr(const Folder& folder, const std::string& name, mode_t otherwise);

// A file another program writes by name (the history database): created
// 0600 in folder when missing, never through a link, narrowed to 0600 when
// it is the user's; a read-only one is left as it is. Empty, or why not.
std::string makePrivateFile(const Folder& folder, const std::string& name);

// Whether a file could be created beside path right now: a temporary file is
// made there and removed again. Empty when it can, else the reason
// ("cannot create a file in /dir: No such file or directory").
std::string probeCreatable(const std::string& path);

// A file written as the run goes (a trace): created with mode, or emptied
// when it is a regular file already; a link, a FIFO or a device at the name
// is refused without blocking. Returns the descriptor (close-on-exec), or -1
// with why set.
int openOutputFile(const std::string& path, mode_t mode, std::string* why);

// A file size limit (ulimit -f) ends a write with EFBIG, like a full disk,
// instead of killing the program with SIGXFSZ. Called once at start.
void ignoreFileSizeSignal();

}  // namespace tolvan::files
