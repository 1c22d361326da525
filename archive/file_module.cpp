/*
 * Reads one file into a fixed buffer and answers line, number, hex and field queries over it. The
 * expected order is openForRead, then readAll, then closeFile. After that, the const views
 * (lineStart, lineEnd, numberAt, decodeReversedHex) or the wrappers that move linePos and fieldPos
 * read the buffer, and every scan stops at bytesRead. workingDirectory is one string for the whole
 * process and feeds comIniPath.
 */
#include "archive/file_module.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/regular_file.h"

namespace tolvan {

// A function-local static, so the string exists from its first use and is shared by every caller.
std::string& workingDirectory()
{
    static std::string directory;
    return directory;
}

int& workingDirectoryError()
{
    static int error = 0;
    return error;
}

std::string comIniPath()
{
    const std::string& directory = workingDirectory();
    // "/srv/bench" becomes "/srv/bench/com.ini".
    return (directory.empty() ? std::string(".") : directory) + "/com.ini";
}

fileModule::~fileModule()
{
    // closeFile returns EOF harmlessly when nothing is open.
    closeFile();
}

bool fileModule::openForRead(const char* path)
{
    // Any earlier stream is closed first, so reopening does not leak it.
    closeFile();
    openProblem.clear();
    openError = 0;
    // Regular files only, opened without blocking: a FIFO, a device or a
    // directory in place of an archive or com.ini is refused, never waited on.
    RegularFile why;
    const int fd = openRegularFile(path, why);
    if (fd < 0) {
        openProblem = why.problem;
        openError = why.error;
        // errno is set so callers that read it see the same value as openError.
        errno = why.error;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // On success the stream owns fd; on failure fd is still ours, so it is closed here.
    file = ::fdopen(fd, "r");
    if (file == nullptr) {
        // errno is captured before ::close can change it.
        openError = errno;
        openProblem = std::string("cannot open ") + path + ": " + std::generic_category().message(openError);
        ::close(fd);
        return false;
    }
    return true;
}

bool fileModule::readAll()
{
    // Every counter is reset, so nothing from a previous read survives.
    bytesRead = 0;
    itemsRead = 0;
    truncated = false;
    readFailed = false;
    if (file == nullptr) {
        readFailed = true;
        return false;
    }
    // Text mode as the archives were written: a CR-LF pair is one LF, and it
    // counts once against the buffer. A lone CR stays.
    auto nextChar = [this]() {
        // "A\r\nB" is stored as "A\nB", three bytes, while a CR followed by EOF stays a CR.
        int c = std::getc(file);
        if (c == '\r') {
            const int after = std::getc(file);
            if (after == '\n') {
                c = '\n';
            } else if (after != EOF) {
                std::ungetc(after, file);
            }
        }
        return c;
    };
    int c = 0;
    // The bound is tested first, so no character is consumed and lost once the buffer is full.
    while (bytesRead < kBufferSize && (c = nextChar()) != EOF) {
        buffer[bytesRead++] = static_cast<char>(c);
    }
    if (std::ferror(file)) {
        readFailed = true;
    } else if (bytesRead == kBufferSize) {
        // One raw byte more decides truncation.
        truncated = std::getc(file) != EOF;
    }
    // itemsRead is 1 only when exactly kBufferSize bytes were stored.
    itemsRead = bytesRead == kBufferSize ? 1 : 0;
    return itemsRead != 0;
}

int fileModule::closeFile()
{
    if (file == nullptr) {
        return EOF;
    }
    const int result = std::fclose(file);
    file = nullptr;
    return result;
}

// For "ab\ncd", n = 2 gives 3 and n = 3 gives 5, which is bytesRead. Each call rescans from offset
// 0.
int fileModule::lineStart(unsigned n) const
{
    int pos = 0;
    for (unsigned line = 1; line < n; ++line) {
        pos = lineEnd(pos);
        if (pos >= bytesRead) {
            return bytesRead;
        }
        ++pos;
    }
    return pos < bytesRead ? pos : bytesRead;
}

int fileModule::lineEnd(int pos) const
{
    while (pos < bytesRead && buffer[pos] != '\n') {
        ++pos;
    }
    return pos < bytesRead ? pos : bytesRead;
}

long fileModule::numberAt(int pos, bool* hadDigits) const
{
    // With kNumberFieldSize 20, at most 19 characters are read. Blanks are skipped, then an
    // optional sign, then digits up to the first non-digit.
    const int fieldEnd = pos + (kNumberFieldSize - 1);
    int end = lineEnd(pos);
    if (end > fieldEnd) {
        end = fieldEnd;
    }
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
    };
    while (pos < end && isBlank(buffer[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < end && (buffer[pos] == '+' || buffer[pos] == '-')) {
        negative = buffer[pos] == '-';
        ++pos;
    }
    bool digits = false;
    long value = 0;
    for (; pos < end && buffer[pos] >= '0' && buffer[pos] <= '9'; ++pos) {
        digits = true;
        const long digit = buffer[pos] - '0';
        // Accumulate towards the sign so that LONG_MIN itself is reachable.
        if (negative) {
            // Saturates instead of overflowing: with a 64-bit long, nineteen 9s give LONG_MAX.
            value = value < (LONG_MIN + digit) / 10 ? LONG_MIN : value * 10 - digit;
        } else {
            value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
        }
    }
    if (hadDigits != nullptr) {
        *hadDigits = digits;
    }
    return value;
}

// Byte k comes from characters 2count-1-2k and 2count-2-2k, so for "BA21" with count 2, byte 0
// gets the pair '1','2' and byte 1 gets 'A','B'. Reads stop at bytesRead, not at the line end.
void fileModule::decodeReversedHex(int pos, unsigned char* destination, unsigned count) const
{
    // Character i of the line, or the digit 0 past the data read.
    auto at = [this, pos](unsigned long long i) {
        const unsigned long long offset = static_cast<unsigned long long>(pos) + i;
        return offset < static_cast<unsigned long long>(bytesRead) ? buffer[offset] : '0';
    };
    const unsigned long long last = 2ULL * count;
    for (unsigned k = 0; k < count; ++k) {
        const char pair[2] = {at(last - 1 - 2ULL * k), at(last - 2 - 2ULL * k)};
        destination[k] = static_cast<unsigned char>(hexPairToByte(pair));
    }
}

void fileModule::seekLine(unsigned n)
{
    linePos = lineStart(n);
}

long fileModule::readNumberLine(unsigned n)
{
    seekLine(n);
    const long value = numberAt(linePos);
    // linePos is left on the line's LF, or at bytesRead.
    linePos = lineEnd(linePos);
    return value;
}

void fileModule::readReversedHexLine(unsigned n, unsigned char* destination, unsigned count)
{
    seekLine(n);
    decodeReversedHex(linePos, destination, count);
}

// Scanning restarts at offset 0 on each call, and only spaces are skipped after a colon.
// fieldIndex ends as the number of colons passed. For "COM Port Id :3\n " with f = 1 and m = 1,
// this copies '3'.
void fileModule::extractField(unsigned f, unsigned m, char* destination)
{
    fieldPos = 0;
    fieldIndex = 0;
    valueLength = 0;
    for (unsigned pass = 1; pass <= f; ++pass) {
        while (fieldPos < bytesRead && buffer[fieldPos] != ':') {
            ++fieldPos;
        }
        if (fieldPos >= bytesRead) {
            fieldPos = bytesRead;
            return;
        }
        ++fieldPos;
        while (fieldPos < bytesRead && buffer[fieldPos] == ' ') {
            ++fieldPos;
        }
        fieldIndex = static_cast<int>(pass);
    }
    // Copying stops at m characters, an LF, or bytesRead. A CR before the LF would be copied.
    while (static_cast<unsigned>(valueLength) < m && fieldPos + valueLength < bytesRead
           && buffer[fieldPos + valueLength] != '\n') {
        destination[valueLength] = buffer[fieldPos + valueLength];
        ++valueLength;
    }
}

void fileModule::storeWorkingDirectory()
{
    // glibc sizes the buffer itself, so no length limit applies here.
    char* current = ::getcwd(nullptr, 0);
    if (current != nullptr) {
        workingDirectory() = current;
        workingDirectoryError() = 0;
        std::free(current);
    } else {
        // Only the error is updated, and the stored directory keeps its old value.
        workingDirectoryError() = errno;
    }
}

}  // namespace tolvan
