// tolvan port, port set N [DEVICE], port list: the radio's COM port.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "archive/file_module.h"
#include "cli/cli_texts.h"
#include "cli/host_texts.h"
#include "cli/json_events.h"
#include "cli/port_commands.h"
#include "cli/port_texts.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "link/com_ini.h"
#include "link/device_map.h"
#include "service/texts.h"

namespace tolvan::cli {

namespace {

// Fills kPortMappingBroken with the COM number and the device's problem in a 2048-byte buffer,
// where snprintf cuts anything longer. It then refuses under the current command's name.
int mappingBroken(const Session& s, int port, const ComDevice& device)
{
    char text[2048];
    std::snprintf(text, sizeof text, kPortMappingBroken, port, device.problem.c_str());
    return refuse(text, s.commandName());
}

// The port com.ini names; otherwise what is wrong, and 0 (not configured
// yet is no fault) or kNothingSent.
int portShow(Session& s)
{
    const bool json = s.opt().json;
    const ComIniState state = readComIniState();
    // Formats the pattern with one or two strings, puts the advice on the next line and refuses. b
    // defaults to empty for patterns with one placeholder.
    const auto problem = [&s](const char* pattern, const std::string& a, const char* advice,
                              const std::string& b = {}) {
        return refuse(formatted(pattern, a, b) + "\n" + advice, s.commandName());
    };
    // The start event is written before the switch, so every later result or refusal in JSON mode
    // follows it.
    if (json)
        JsonLine("start").add("command", "port").write(stdout);
    switch (state.kind) {
    // A missing com.ini counts as success. JSON reports port and device as null, and text prints
    // the directory where it was looked for.
    case ComIniState::Kind::Missing:
        if (json) {
            JsonLine("result").add("command", "port").add("outcome", "success").add("exit", 0).addNull("port")
                .addNull("device").write(stdout);
            return kOk;
        }
        std::printf(kPortNotConfigured, state.directory.c_str());
        std::printf("\n");
        return kOk;
    case ComIniState::Kind::NoDirectory:
        return problem(kPortStartDirectoryGone, state.problem, texts::kStartDirectoryAdvice);
    case ComIniState::Kind::Unreadable:
        return problem(kPortComIniUnreadable, state.directory, texts::kComIniAdvice, state.problem);
    case ComIniState::Kind::NoPort: return problem(kPortComIniNoPort, state.directory, texts::kComIniAdvice);
    case ComIniState::Kind::Port: break;
    }
    // Even a configured port is refused when its COM number does not resolve to a device.
    const ComDevice device = lookupComDevice(state.port);
    if (!device.ok())
        return mappingBroken(s, state.port, device);
    if (json) {
        JsonLine("result").add("command", "port").add("outcome", "success").add("exit", 0).add("port", state.port)
            .add("device", device.path).write(stdout);
        return kOk;
    }
    std::printf(kPortShow, state.port, device.path.c_str());
    std::printf("\n");
    return kOk;
}

int portSetNumber(Session& s)
{
    const bool json = s.opt().json;
    const std::string& text = s.args()[0];
    if (json)
        JsonLine("start").add("command", "port set").write(stdout);
    char* end = nullptr;
    errno = 0;
    // Uses the end pointer and errno to refuse empty text, trailing characters such as "2x",
    // overflow, and anything outside 1 to 9. For example, "10" parses to n = 10 and is a usage
    // error.
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > 9)
        return usageError(kPortNumberBad);
    const int port = static_cast<int>(n);
    fileModule m;
    // If com.ini cannot be written, JSON mode gives one refusal that includes the path. Text mode
    // writes two stderr lines and returns kNothingSent.
    if (!m.writeComPortId(port)) {
        if (json)
            return refuse(std::string(kPortSetFailed) + ": " + comIniPath(), "port set");
        std::fprintf(stderr, "%s\n", kPortSetFailed);
        std::fprintf(stderr, "%s%s\n", texts::kCausePrefix, comIniPath().c_str());
        return kNothingSent;
    }
    const ComDevice device = lookupComDevice(port);
    // The number is already written at this point, but a broken mapping is still refused. In JSON
    // no result event comes first. Text first prints the kPortSet line, so the new number shows
    // before the refusal.
    if (json) {
        if (!device.ok())
            return mappingBroken(s, port, device);
        JsonLine("result").add("command", "port set").add("outcome", "success").add("exit", 0).add("port", port)
            .add("device", device.path).write(stdout);
        return kOk;
    }
    std::printf(kPortSet, port);
    if (!device.ok()) {
        std::printf("\n");
        return mappingBroken(s, port, device);
    }
    std::printf(" (%s)\n", device.path.c_str());
    return kOk;
}

int portSet(Session& s)
{
    // Two arguments are N and DEVICE; one is N alone. The VerbInfo for port set bounds the count
    // to one or two.
    if (s.args().size() == 2)
        return portSetDeviceCommand(s.args()[0], s.args()[1]);
    return portSetNumber(s);
}

// The first flag is true for --format=json or for --json, the second only for --json.
int portList(Session& s) { return portListCommand(s.opt().format == "json" || s.opt().json, s.opt().json); }

}  // namespace

std::vector<VerbInfo> portVerbs()
{
    VerbInfo show{"port", "", 0, 0, {}, kPortSummary, kPortExample};
    show.run = portShow;
    // Completion offers nothing for N and devices for DEVICE.
    VerbInfo set{"port set", "N [DEVICE]", 1, 2, {Complete::Nothing, Complete::Device}, kPortSetSummary,
                 kPortSetExample};
    set.run = portSet;
    VerbInfo list{"port list", "", 0, 0, {}, kPortListSummary, kPortListExample, {"--format"}};
    list.run = portList;
    return {show, set, list};
}

}  // namespace tolvan::cli
