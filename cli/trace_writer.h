#pragma once
// Writes everything on the line to a file: time-stamped, one frame a line,
// time-outs and retries marked.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "link/line_trace.h"

namespace tolvan::cli {

// Opens a trace file for writing as the run goes: created 0644, or emptied
// when it is a regular file already; a link, FIFO or device at the name is
// refused at once. nullptr when it cannot be opened.
std::FILE* openTraceFile(const std::string& path);

class TraceWriter : public LineTrace {
public:
    explicit TraceWriter(std::FILE* out);
    ~TraceWriter() override;
    void sent(const unsigned char* bytes, std::size_t n) override;
    void received(const unsigned char* bytes, std::size_t n) override;
    void event(const std::string& what) override;
    void flush();

private:
    void line(const char* direction, const unsigned char* bytes, std::size_t n, const char* note = "");
    void cutFrames();
    double ms() const;

    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
    std::vector<unsigned char> pending_;
    std::size_t echoLeft_ = 0;
};

}  // namespace tolvan::cli
