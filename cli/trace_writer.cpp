/*
 * TraceWriter records every byte on the line as time-stamped hex text, stamped in milliseconds
 * since the writer was made. Sent bytes are written at once as one ">>" line, and they arm an echo
 * count. Received bytes gather in pending_, and cutFrames splits them into "<<" lines: first the
 * echo of the last send, then whole frames as measured from their headers. Bytes still held when a
 * send, an event, an explicit flush or destruction comes are written as one "incomplete" line, so
 * the file keeps the order of the calls.
 */
#include "cli/trace_writer.h"

#include <unistd.h>

#include "files/write_file.h"
#include "protocol/sbep_frame.h"

namespace tolvan::cli {

// If fdopen fails, the descriptor is closed here so that a nullptr result never leaves it open;
// the reason set by openOutputFile is dropped.
std::FILE* openTraceFile(const std::string& path)
{
    std::string why;
    const int fd = files::openOutputFile(path, 0644, &why);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr)
        ::close(fd);
    return file;
}

TraceWriter::TraceWriter(std::FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}

TraceWriter::~TraceWriter() { flush(); }

// The steady clock is used so that a change of the wall clock during the run cannot move the
// stamps or make them go backwards.
double TraceWriter::ms() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

// For example, sending 01 02 FF at 12.5 ms gives "    12.500 >> 01 02 FF", padded to a 10-wide
// stamp with 3 decimals; a non-empty note is added in parentheses.
void TraceWriter::line(const char* direction, const unsigned char* bytes, std::size_t n, const char* note)
{
    std::fprintf(out_, "%10.3f %s", ms(), direction);
    for (std::size_t i = 0; i < n; ++i)
        std::fprintf(out_, " %02X", bytes[i]);
    if (*note)
        std::fprintf(out_, "  (%s)", note);
    std::fputc('\n', out_);
    // Each line is flushed as it is written, so the file holds everything up to the last exchange
    // even if the run ends abruptly.
    std::fflush(out_);
}

// Pending bytes belong to the previous exchange and are written first; echoLeft_ then expects the
// line to return exactly these n bytes before any reply.
void TraceWriter::sent(const unsigned char* bytes, std::size_t n)
{
    flush();
    line(">>", bytes, n);
    echoLeft_ = n;
}

void TraceWriter::received(const unsigned char* bytes, std::size_t n)
{
    pending_.insert(pending_.end(), bytes, bytes + n);
    cutFrames();
}

void TraceWriter::cutFrames()
{
    for (;;) {
        if (pending_.empty())
            return;
        std::size_t take = 0;
        const char* note = "";
        // The echo is cut only once all of it has arrived: after a 5-byte send, 3 received bytes
        // wait, and 4 more give a 5-byte echo line and leave 2 bytes for framing.
        if (echoLeft_ > 0) {
            if (pending_.size() < echoLeft_)
                return;
            take = echoLeft_;
            echoLeft_ = 0;
            note = "echo";
        } else {
            // The total length is read only once pending_ holds at least as many bytes as
            // frameHeaderLength gives for the bytes received so far.
            const int header = frameHeaderLength(pending_.data(), static_cast<int>(pending_.size()));
            if (static_cast<int>(pending_.size()) < header)
                return;
            const std::size_t length = static_cast<std::size_t>(frameTotalLength(pending_.data()));
            if (pending_.size() < length)
                return;
            take = length;
        }
        line("<<", pending_.data(), take, note);
        // The loop goes on because one received chunk may hold the echo and several frames.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
    }
}

void TraceWriter::event(const std::string& what)
{
    flush();
    std::fprintf(out_, "%10.3f -- %s\n", ms(), what.c_str());
    std::fflush(out_);
}

void TraceWriter::flush()
{
    if (!pending_.empty()) {
        line("<<", pending_.data(), pending_.size(), "incomplete");
        pending_.clear();
    }
}

}  // namespace tolvan::cli
