#include "archive/archive_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace tolvan {

namespace {

// Appended to a problem whenever the text it needs would lie beyond the buffer, which happens only
// when the archive was truncated.
std::string pastBuffer()
{
    return "lies past the " + std::to_string(fileModule::kBufferSize) + " bytes read";
}

// Picks singular or plural, so 1 gives "1 record" and 0 gives "0 records".
std::string recordsText(long n)
{
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The cast gives %lX the type it expects. record() calls this only after the address was checked
// not negative, so 255 prints as "0xFF".
std::string hexText(long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
    return text;
}

// Printable ASCII is shown quoted and anything else as two uppercase hex digits, so a tab becomes
// "byte 0x09". Going through unsigned char keeps a high byte such as 0xE9 from sign-extending.
std::string describeChar(char c)
{
    if (c >= 0x20 && c < 0x7F) {
        return std::string("character '") + c + "'";
    }
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return text;
}

// One pass over the buffer builds the line table, so the check costs the
// size of the archive and not its size times its line count.
class Checker {
public:
    // lineEnd returns bytesRead when it finds no LF, so only a final line without an LF is
    // unterminated. pos = end + 1 steps over the LF, and a buffer that ends in LF adds no empty
    // trailing line. For example, "2\nAB" gives {0,1,true} and {2,4,false}.
    explicit Checker(const fileModule& archive) : archive_(archive)
    {
        for (int pos = 0; pos < archive.bytesRead;) {
            Line line;
            line.start = pos;
            const int end = archive.lineEnd(pos);
            line.terminated = end < archive.bytesRead;
            // A CR left before the LF belongs to the line end, not to the line.
            line.contentEnd = end;
            // The end > pos test keeps an empty line from looking at the byte before it.
            if (line.terminated && end > pos && archive.buffer[end - 1] == '\r') {
                --line.contentEnd;
            }
            lines_.push_back(line);
            pos = end + 1;
        }
    }

    // Lines after the last counted record are never examined. ok is set only after every record
    // has passed.
    ArchiveCheck run()
    {
        if (archive_.bytesRead <= 0) {
            fail(0, "archive is empty");
            return std::move(result_);
        }
        long count = 0;
        if (!number(1, "record count line", count)) {
            return std::move(result_);
        }
        if (count < 0) {
            fail(1, "record count " + std::to_string(count) + " is negative");
            return std::move(result_);
        }
        for (long k = 1; k <= count; ++k) {
            if (!record(k, count)) {
                // A failed check exposes neither the records accepted before the failure nor their
                // byte total.
                result_.records.clear();
                result_.totalBytes = 0;
                return std::move(result_);
            }
        }
        result_.ok = true;
        return std::move(result_);
    }

private:
    // start and contentEnd are buffer offsets, with contentEnd excluding the LF and any CR before
    // it. terminated means an LF was found within the bytes read.
    struct Line {
        int start = 0;
        int contentEnd = 0;
        bool terminated = false;
    };

    // Always returns false, so callers can end with return fail(...).
    bool fail(long line, std::string problem)
    {
        result_.line = static_cast<int>(line);
        result_.problem = std::move(problem);
        return false;
    }

    // Lines count from 1. at() relies on present() having been checked first.
    bool present(long lineNo) const { return lineNo <= static_cast<long>(lines_.size()); }
    const Line& at(long lineNo) const { return lines_[static_cast<std::size_t>(lineNo - 1)]; }
    // A line without its LF is whole only when the file ended there.
    bool complete(const Line& line) const { return line.terminated || !archive_.truncated; }

    // The length is checked before completeness, so an overlong line is reported as overlong even
    // when it was cut. Completeness is checked before parsing, so "12345" cut to "123" is never
    // accepted as 123.
    bool number(long lineNo, const std::string& what, long& value)
    {
        if (!present(lineNo)) {
            return fail(lineNo, what + (archive_.truncated ? " " + pastBuffer() : " is missing"));
        }
        const Line& line = at(lineNo);
        const int length = line.contentEnd - line.start;
        if (length > kArchiveNumberLineMax) {
            return fail(lineNo, what + " is longer than " + std::to_string(kArchiveNumberLineMax)
                                    + " characters (has " + std::to_string(length) + ")");
        }
        if (!complete(line)) {
            return fail(lineNo, what + " " + pastBuffer());
        }
        bool digits = false;
        value = archive_.numberAt(line.start, &digits);
        // Text such as "abc" or a lone "-" makes numberAt return 0 with no digits, and that is
        // reported rather than taken as 0.
        if (!digits) {
            return fail(lineNo, what + " holds no decimal number");
        }
        return true;
    }

    bool record(long k, long count)
    {
        const std::string index = std::to_string(k);
        const long addressLine = 3 * k - 1;
        if (!present(addressLine)) {
            if (archive_.truncated) {
                return fail(addressLine, "record " + index + " " + pastBuffer());
            }
            return fail(1, "record count " + std::to_string(count) + " is larger than the "
                               + recordsText(k - 1) + " present");
        }
        ArchiveRecord rec;
        rec.addressLine = static_cast<int>(addressLine);
        // Short-circuit: the length line is read only after the address line parsed.
        if (!number(addressLine, "address line of record " + index, rec.address)
            || !number(addressLine + 1, "length line of record " + index, rec.length)) {
            return false;
        }
        if (rec.length < 0) {
            return fail(addressLine + 1, "length " + std::to_string(rec.length) + " of record " + index + " is negative");
        }
        if (rec.address < 0) {
            return fail(addressLine, "address " + std::to_string(rec.address) + " of record " + index + " is negative");
        }
        // This compares against the space minus the length instead of forming address + length,
        // since numberAt can saturate both values near LONG_MAX. A record that ends exactly at the
        // end of the space passes.
        if (rec.address > kArchiveAddressSpace - rec.length) {
            return fail(addressLine, "record " + index + " of " + std::to_string(rec.length) + " bytes at address "
                                         + hexText(rec.address) + " runs past the 24-bit address space ("
                                         + hexText(kArchiveAddressSpace) + ")");
        }
        if (rec.length > 0 && !data(k, addressLine + 2, rec)) {
            return false;
        }
        result_.totalBytes += rec.length;
        result_.records.push_back(std::move(rec));
        return true;
    }

    // Each byte needs two hex characters. For L = 3, six are needed, and characters beyond those
    // six are not checked.
    bool data(long k, long dataLine, ArchiveRecord& rec)
    {
        const std::string index = std::to_string(k);
        if (!present(dataLine)) {
            return fail(dataLine, archive_.truncated ? "record " + index + " " + pastBuffer()
                                                     : "data line of record " + index + " is missing");
        }
        const Line& line = at(dataLine);
        const long needs = 2 * rec.length;
        const long has = line.contentEnd - line.start;
        const std::string counts = "(needs " + std::to_string(needs) + ", has " + std::to_string(has) + ")";
        if (has < needs) {
            // A short line that may have been cut by the buffer is reported as lying past the
            // buffer instead of as short.
            if (!complete(line)) {
                return fail(dataLine, "record " + index + " " + pastBuffer() + " " + counts);
            }
            return fail(dataLine, "data line shorter than 2*L characters " + counts);
        }
        for (long i = 0; i < needs; ++i) {
            const char c = archive_.buffer[line.start + i];
            if (!isHexDigit(c)) {
                return fail(dataLine, describeChar(c) + " at column " + std::to_string(i + 1) + " is not hexadecimal");
            }
        }
        // The vector is sized to L before the decoder writes L bytes into it.
        rec.data.resize(static_cast<std::size_t>(rec.length));
        archive_.decodeReversedHex(line.start, rec.data.data(), static_cast<unsigned>(rec.length));
        return true;
    }

    // Only a reference is held, so the fileModule must outlive the Checker; checkArchive keeps it
    // alive for the whole call.
    const fileModule& archive_;
    std::vector<Line> lines_;
    ArchiveCheck result_;
};

}  // namespace

std::string ArchiveCheck::message() const
{
    if (ok) {
        return {};
    }
    // Problems with a line number get a "line N: " prefix.
    if (line > 0) {
        return "line " + std::to_string(line) + ": " + problem;
    }
    return problem;
}

ArchiveCheck checkArchive(const fileModule& archive)
{
    // The Checker is a temporary, and run() moves its result out.
    return Checker(archive).run();
}

ArchiveCheck checkArchiveFile(const std::string& path)
{
    ArchiveCheck refused;
    // Heap: the buffer is too large to sit comfortably on every caller's stack.
    auto archive = std::make_unique<fileModule>();
    if (!archive->openForRead(path.c_str())) {
        refused.problem = archive->openProblem;
        return refused;
    }
    archive->readAll();
    // errno is taken right after readAll, before closeFile can overwrite it.
    const int readError = errno;
    archive->closeFile();
    if (archive->readFailed) {
        refused.problem = "cannot read " + path + ": " + std::generic_category().message(readError);
        return refused;
    }
    // An empty file is refused here, naming the path. Truncation is not refused here; the checker
    // reports it where the missing text is needed.
    if (archive->bytesRead == 0) {
        refused.problem = "file is empty: " + path;
        return refused;
    }
    return checkArchive(*archive);
}

// Writes decimal address and length lines, and takes the length from data.size() rather than
// rec.length. Data {0x12, 0xAB} is written as "BA21": the last byte comes first, low digit before
// high.
std::string formatArchive(const std::vector<ArchiveRecord>& records)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = std::to_string(records.size()) + "\n";
    for (const ArchiveRecord& rec : records) {
        text += std::to_string(rec.address) + "\n" + std::to_string(rec.data.size()) + "\n";
        // Backwards: the last byte's low digit comes first.
        for (auto it = rec.data.rbegin(); it != rec.data.rend(); ++it) {
            text += kDigits[*it & 0x0F];
            text += kDigits[*it >> 4];
        }
        text += "\n";
    }
    return text;
}

}  // namespace tolvan
