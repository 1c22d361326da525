#include "archive/file_module.h"

#include <cstdio>

#include "files/file_lock.h"
#include "files/write_file.h"

namespace tolvan {

// Only the first character after the first colon (and its blanks) counts.
// No colon in the bytes read, a colon followed by a line end or by nothing,
// and an empty file all find no value and give 0, like any non-digit: the
// port that cannot be opened, never a guess from bytes the file did not hold.
int fileModule::readComPortId()
{
    const std::string path = comIniPath();
    if (!openForRead(path.c_str())) {
        return -1;
    }
    readAll();
    const bool failed = readFailed;
    fieldValue = 0;
    if (!failed) {
        extractField(1, 1, &fieldValue);
    }
    closeFile();
    if (failed) {
        return -1;
    }
    if (valueLength == 0 || fieldValue < '0' || fieldValue > '9') {
        return 0;
    }
    return fieldValue - '0';
}

std::string fileModule::comIniText(int portId)
{
    char text[48];
    std::snprintf(text, sizeof text, "COM Port Id :%d\n ", portId);
    return text;
}

bool fileModule::writeComPortId(int portId)
{
    writeProblem.clear();
    const std::string path = comIniPath();
    const files::Folder folder = files::openFolder(files::folderOf(path), false);
    const files::FileLock lock = files::FileLock::acquire(folder, kPortsLockName, &writeProblem);
    if (!lock.held())
        return false;
    const std::string name = files::baseName(path);
    const files::WriteResult w =
        files::writeFile(folder, name, comIniText(portId), files::modeOr(folder, name, 0644), files::Existing::Replace);
    writeProblem = w.message;
    return w.ok;
}

}  // namespace tolvan
