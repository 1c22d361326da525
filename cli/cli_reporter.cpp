/*
 * Gathers every line a flow shows and prints them together when emit() is called, on standard
 * output after success and on standard error after failure. A progress bar is drawn on standard
 * error as progress arrives, and message() closes an open bar first so a collected line never
 * shares the bar's row.
 */
#include "cli/cli_reporter.h"

namespace tolvan::cli {

CliReporter::CliReporter(bool showProgress, long totalBytes)
    : showProgress_(showProgress), totalBytes_(totalBytes), started_(std::chrono::steady_clock::now())
{
}

void CliReporter::message(const std::string& text, const std::string&, MessageKind)
{
    progressEnd();
    lines_.push_back(text);
}

void CliReporter::status(const std::string& text) { lines_.push_back(text); }

void CliReporter::emit(bool succeeded)
{
    std::FILE* out = succeeded ? stdout : stderr;
    for (const auto& line : lines_)
        std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    lines_.clear();
}

void CliReporter::phase(const std::string&) { emit(true); }

void CliReporter::progressStart(const std::string&) { started_ = std::chrono::steady_clock::now(); }

void CliReporter::progress(int percent, const std::string&)
{
    if (!showProgress_)
        return;
    constexpr int kWidth = 30;
    // At 50 % the bar fills 15 of 30 cells; the time left extrapolates from elapsed time, so 20 s
    // at 25 % gives 60 s left, and 0 % shows 0 rather than dividing by zero.
    const int filled = percent * kWidth / 100;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double left = percent > 0 ? elapsed * (100 - percent) / percent : 0.0;
    const long done = totalBytes_ * percent / 100;
    // The leading carriage return puts each bar over the previous one on the same row;
    // progressEnd() adds the newline that leaves it behind.
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %ld/%ld bytes  %3.0f s left ", filled, "##############################",
                 kWidth - filled, "", percent, done, totalBytes_, left);
    std::fflush(stderr);
    barShown_ = true;
}

void CliReporter::progressEnd()
{
    if (barShown_) {
        std::fputc('\n', stderr);
        barShown_ = false;
    }
}

}  // namespace tolvan::cli
