#pragma once
// Events for scripts (--json): one JSON object a line on standard output.
//   start     a radio's run begins
//   phase     it enters a step (identify, identity, backup, write, verify, read)
//   backup    program, restore: where the memory about to be overwritten was saved
//   progress  share done and time left, at most a few times a second a radio
//   result    how it ended, with the fields of the cause line; one a radio
// Commands without a radio (check, port, port set) give a start and a result;
// port list gives its --format json object on one line instead.

#include <cstdio>

#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/fleet.h"

namespace tolvan::cli {

// One JSON object, built field by field, written as one line; times with
// three decimals (milliseconds).
class JsonLine {
public:
    explicit JsonLine(const std::string& event);
    JsonLine& add(const std::string& key, const std::string& value);
    JsonLine& add(const std::string& key, const char* value);
    JsonLine& add(const std::string& key, long value);
    JsonLine& add(const std::string& key, int value) { return add(key, static_cast<long>(value)); }
    JsonLine& add(const std::string& key, std::size_t value) { return add(key, static_cast<long>(value)); }
    JsonLine& add(const std::string& key, double value);
    JsonLine& add(const std::string& key, bool value);
    JsonLine& addNull(const std::string& key);
    // The text, or null when it is empty (a device, serial or cause not known).
    JsonLine& addOrNull(const std::string& key, const std::string& value);
    std::string text() const;
    void write(std::FILE* out) const;

    static std::string quoted(const std::string& text);

private:
    nlohmann::ordered_json object_;
};

// The result event of one radio: outcome, exit status, and the cause line's
// fields (error code and class, device, record, address, detail, cause text).
// signal: the stop signal received (0: none); an interrupted radio's exit is then 128 + signal.
JsonLine resultEvent(const std::string& command, std::size_t radio, const RadioOutcome& outcome, int signal);

class JsonEvents : public FleetObserver {
public:
    // interval: least time between two progress events of one radio, in seconds.
    // signal: the stop signal received so far (0: none).
    JsonEvents(std::FILE* out, std::string command, std::size_t radios, std::function<double()> clock,
               std::function<int()> signal, double interval = 0.25);
    void started(std::size_t radio, const std::string& device) override;
    void phase(std::size_t radio, const std::string& name) override;
    void backup(std::size_t radio, const std::string& path) override;
    void progress(std::size_t radio, int percent, double secondsLeft) override;
    void finished(std::size_t radio, const RadioOutcome& outcome) override;

private:
    std::FILE* out_;
    std::string command_;
    std::size_t radios_;
    std::vector<double> lastProgress_;
    std::vector<int> lastPercent_;
    std::function<double()> clock_;
    std::function<int()> signal_;
    double interval_;
};

}  // namespace tolvan::cli
