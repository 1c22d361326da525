#pragma once
// Writing a file so that its final name only ever holds a whole file: a
// unique temporary name beside it (mkstemp), the content, fsync, the mode,
// a rename, an fsync of the folder. On any failure only the temporary file
// this call created is removed; a file it did not create is never touched.

#include <string>

#include <sys/types.h>

namespace tolvan {

struct AtomicWriteResult {
    bool ok = false;
    int error = 0;        // errno of the step that failed
    std::string step;     // "create", "write", "sync", "mode", "rename", "sync folder"
    std::string message;  // "cannot write /path: No space left on device"
};

enum class ExistingFile {
    Keep,     // the final name must not exist yet (EEXIST otherwise)
    Replace,  // an existing file is replaced in one step
};

AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                                      ExistingFile existing = ExistingFile::Keep);

// Whether a file could be created in the folder of path right now: a
// temporary file is made there and removed again. Empty when it can,
// otherwise the reason ("cannot create a file in /dir: ...").
std::string probeCreatable(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace tolvan
