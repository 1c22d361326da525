/*
 * Builds one-line JSON events for scripts. JsonLine wraps an ordered object whose first key is
 * "event" and writes it compactly, with floating numbers fixed to three decimals. JsonEvents is a
 * FleetObserver. It writes start, phase, backup, progress and result lines, numbers radios from 1,
 * and flushes after each line. It limits progress events per radio to a few a second. resultEvent
 * adds error fields only for a run that did not succeed and writes null where a value is absent.
 */
#include "cli/json_events.h"

#include <chrono>
#include <cmath>

namespace tolvan::cli {

namespace {

// Invalid UTF-8 in strings is replaced while dumping instead of throwing an exception.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

// Compact, as nlohmann-json writes it, except that fractions keep three decimals.
std::string compact(const nlohmann::ordered_json& j)
{
    // A float such as 12.34567 prints as 12.346. NaN and infinity become null, since JSON has no
    // form for them.
    if (j.is_number_float()) {
        const double v = j.get<double>();
        if (!std::isfinite(v))
            return "null";
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", v);
        return text;
    }
    if (j.is_object()) {
        // The comma goes before every item but the first; the first is recognised by out still
        // holding only the opening bracket. Keys are dumped as JSON strings so that they are
        // escaped.
        std::string out = "{";
        for (const auto& [key, value] : j.items())
            out += (out.size() > 1 ? "," : "") + nlohmann::ordered_json(key).dump(-1, ' ', false, kReplace) + ":"
                   + compact(value);
        return out + "}";
    }
    if (j.is_array()) {
        std::string out = "[";
        for (const auto& value : j)
            out += (out.size() > 1 ? "," : "") + compact(value);
        return out + "]";
    }
    return j.dump(-1, ' ', false, kReplace);
}

}  // namespace

// ordered_json keeps insertion order, so "event" stays the first key of every line.
JsonLine::JsonLine(const std::string& event) { object_["event"] = event; }

// The text is escaped the same way string values are inside the events.
std::string JsonLine::quoted(const std::string& text) { return compact(nlohmann::ordered_json(text)); }

std::string JsonLine::text() const { return compact(object_); }

JsonLine& JsonLine::add(const std::string& key, const std::string& value)
{
    object_[key] = value;
    return *this;
}

JsonLine& JsonLine::add(const std::string& key, const char* value) { return add(key, std::string(value)); }

JsonLine& JsonLine::add(const std::string& key, long value)
{
    object_[key] = value;
    return *this;
}

JsonLine& JsonLine::add(const std::string& key, bool value)
{
    object_[key] = value;
    return *this;
}

JsonLine& JsonLine::addNull(const std::string& key)
{
    object_[key] = nullptr;
    return *this;
}

JsonLine& JsonLine::addOrNull(const std::string& key, const std::string& value)
{
    // An empty value, such as an unknown device or serial number, is written as null rather than
    // "".
    return value.empty() ? addNull(key) : add(key, value);
}

JsonLine& JsonLine::add(const std::string& key, double value)
{
    object_[key] = value;
    return *this;
}

void JsonLine::write(std::FILE* out) const
{
    // The flush after every line lets a script reading a pipe see each event as it happens.
    const std::string line = text() + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

JsonLine resultEvent(const std::string& command, std::size_t radio, const RadioOutcome& o, int signal)
{
    const FlowResult& r = o.result;
    JsonLine line("result");
    // radio is counted from 0 inside the program and from 1 in events.
    line.add("command", command).add("radio", radio + 1);
    line.addOrNull("device", o.device);
    line.addOrNull("serial", o.serial);
    // An interrupted run with a recorded signal reports 128 + signal, the same as
    // interruptExitStatus; every other run takes exitStatusFor.
    const int status = r.outcome == FlowResult::Outcome::Interrupted && signal != 0 ? 128 + signal : exitStatusFor(r);
    line.add("outcome", outcomeWord(r.outcome)).add("exit", status);
    line.add("seconds", o.seconds);
    if (!o.value.empty())
        line.add("value", o.value);
    if (!o.backup.empty())
        line.add("backup", o.backup);
    if (o.writes.known())
        line.add("frames", o.writes.frames).add("frames_written", o.writes.written)
            .add("frames_skipped", o.writes.skipped).add("bytes_written", o.writes.bytes);
    // A successful run stops here, so its line carries no error fields.
    if (r.ok())
        return line;
    if (r.errorCode != 0)
        line.add("error_code", r.errorCode);
    else
        line.addNull("error_code");
    line.addOrNull("error_class", r.errorClass);
    line.addOrNull("error_device", r.devicePath);
    // A record of 0 or less, or a negative address, is written as null, so a failure's line always
    // has both keys.
    if (r.record > 0)
        line.add("record", r.record);
    else
        line.addNull("record");
    if (r.address >= 0)
        line.add("address", r.address);
    else
        line.addNull("address");
    line.add("detail", r.detail);
    line.add("cause", o.causeSummary());
    return line;
}

// lastProgress_ starts at -1e9 so that a radio's first progress event is never held back by the
// interval. A missing signal source reads as no signal, and a missing clock becomes steady-clock
// seconds.
JsonEvents::JsonEvents(std::FILE* out, std::string command, std::size_t radios, std::function<double()> clock,
                       std::function<int()> signal, double interval)
    : out_(out),
      command_(std::move(command)),
      radios_(radios),
      lastProgress_(radios, -1e9),
      lastPercent_(radios, -1),
      clock_(std::move(clock)),
      signal_(std::move(signal)),
      interval_(interval)
{
    if (!signal_)
        signal_ = [] { return 0; };
    if (!clock_)
        clock_ = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

void JsonEvents::started(std::size_t radio, const std::string& device)
{
    JsonLine line("start");
    line.add("command", command_).add("radio", radio + 1).add("radios", radios_);
    line.addOrNull("device", device);
    line.write(out_);
}

void JsonEvents::phase(std::size_t radio, const std::string& name)
{
    JsonLine("phase").add("radio", radio + 1).add("phase", name).write(out_);
    // The stored percent is reset at each new phase, so the next step can report the same percent
    // again, e.g. 0 or 100.
    lastPercent_[radio] = -1;
}

void JsonEvents::backup(std::size_t radio, const std::string& path)
{
    JsonLine("backup").add("radio", radio + 1).add("path", path).write(out_);
}

void JsonEvents::progress(std::size_t radio, int percent, double secondsLeft)
{
    const double now = clock_();
    // The end of a step is always told; in between, a few events a second.
    const bool done = percent >= 100 && lastPercent_[radio] < 100;
    // Example with interval 0.25: 40% at t = 1.0 is written and 41% at t = 1.1 is dropped. 100% at
    // t = 1.15 is written because the step is done. A repeated 100% is dropped because it equals
    // the last one.
    if (percent == lastPercent_[radio] || (!done && now - lastProgress_[radio] < interval_))
        return;
    lastProgress_[radio] = now;
    lastPercent_[radio] = percent;
    JsonLine line("progress");
    line.add("radio", radio + 1).add("percent", percent);
    if (secondsLeft >= 0)
        line.add("seconds_left", secondsLeft);
    else
        line.addNull("seconds_left");
    line.write(out_);
}

void JsonEvents::finished(std::size_t radio, const RadioOutcome& outcome)
{
    // The signal is read when the result is written, so an interrupted radio that finishes after
    // the first stop signal reports 128 + that signal.
    resultEvent(command_, radio, outcome, signal_()).write(out_);
}

}  // namespace tolvan::cli
