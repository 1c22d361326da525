#pragma once
// The one way the programs open a file they read: a FIFO, a device, a socket
// or a directory in place of a settings file or an archive must never hang a
// command or be read as data, and no file is read without a bound.

#include <cstddef>
#include <string>

namespace tolvan {

namespace files {
class Folder;
}

struct RegularFile {
    enum class Status {
        Ok,
        Missing,     // no such file (or a directory on its path is missing)
        NotRegular,  // a directory, FIFO, device or socket
        Refused,     // permission or any other open failure
        TooLarge,    // longer than the bound
        ReadFailed,
    };
    Status status = Status::ReadFailed;
    // The file's bytes (readRegularFile only).
    std::string bytes;
    // errno of the failure; EISDIR for a directory, 0 for another non-regular file.
    int error = 0;
    // One line naming the path: "cannot open PATH: not a regular file (a FIFO)".
    std::string problem;

    bool ok() const { return status == Status::Ok; }
};

// Opens path read-only, without blocking and without becoming a controlling
// terminal, only when it is a regular file: the kind is looked at before the
// open (opening a serial device has effects on the line) and again on the
// descriptor (the path may have been replaced in between). Returns the
// descriptor (close-on-exec), or -1 with why filled in.
int openRegularFile(const std::string& path, RegularFile& why);

// The whole of a regular file of at most limit bytes.
RegularFile readRegularFile(const std::string& path, std::size_t limit);

// The same for a name the tool chose in a folder it opened: a link at the
// name is refused, never followed.
int openRegularFileAt(const files::Folder& folder, const std::string& name, RegularFile& why);
RegularFile readRegularFileAt(const files::Folder& folder, const std::string& name, std::size_t limit);

}  // namespace tolvan
