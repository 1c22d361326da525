#include "cli/json_events.h"

#include <chrono>
#include <cmath>

namespace tolvan::cli {

JsonLine::JsonLine(const std::string& event) : text_("{\"event\":" + quoted(event)) {}

std::string JsonLine::quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

JsonLine& JsonLine::raw(const std::string& key, const std::string& json)
{
    text_ += "," + quoted(key) + ":" + json;
    return *this;
}

JsonLine& JsonLine::add(const std::string& key, const std::string& value) { return raw(key, quoted(value)); }
JsonLine& JsonLine::add(const std::string& key, const char* value) { return raw(key, quoted(value)); }
JsonLine& JsonLine::add(const std::string& key, long value) { return raw(key, std::to_string(value)); }
JsonLine& JsonLine::add(const std::string& key, bool value) { return raw(key, value ? "true" : "false"); }
JsonLine& JsonLine::addNull(const std::string& key) { return raw(key, "null"); }

JsonLine& JsonLine::add(const std::string& key, double value)
{
    if (!std::isfinite(value))
        return addNull(key);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return raw(key, text);
}

void JsonLine::write(std::FILE* out) const
{
    const std::string line = text() + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

JsonLine resultEvent(const std::string& command, std::size_t radio, const RadioOutcome& o, int signal)
{
    const FlowResult& r = o.result;
    JsonLine line("result");
    line.add("command", command).add("radio", radio + 1);
    if (o.device.empty())
        line.addNull("device");
    else
        line.add("device", o.device);
    if (o.serial.empty())
        line.addNull("serial");
    else
        line.add("serial", o.serial);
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
    if (r.ok())
        return line;
    if (r.errorCode != 0)
        line.add("error_code", r.errorCode);
    else
        line.addNull("error_code");
    if (r.errorClass.empty())
        line.addNull("error_class");
    else
        line.add("error_class", r.errorClass);
    if (r.devicePath.empty())
        line.addNull("error_device");
    else
        line.add("error_device", r.devicePath);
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
    if (device.empty())
        line.addNull("device");
    else
        line.add("device", device);
    line.write(out_);
}

void JsonEvents::phase(std::size_t radio, const std::string& name)
{
    JsonLine("phase").add("radio", radio + 1).add("phase", name).write(out_);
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
    resultEvent(command_, radio, outcome, signal_()).write(out_);
}

}  // namespace tolvan::cli
