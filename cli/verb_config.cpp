// tolvan config: every effective setting and where it came from.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/config_texts.h"
#include "cli/defaults.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "history/location.h"

namespace tolvan::cli {

namespace {

// Gives the text to show for a setting. An empty device becomes kDeviceComIni and an empty history
// becomes kHistoryDefault. A non-empty history goes through history::maskPassword, and any other
// key is returned as stored.
std::string shownValue(const Effective& e)
{
    if (e.key == "device" && e.value.empty())
        return kDeviceComIni;
    if (e.key == "history")
        return e.value.empty() ? kHistoryDefault : history::maskPassword(e.value);
    return e.value;
}

// Both outputs walk inv.settings in order and use shownValue and sourceText for each entry. JSON
// mode writes one result object with the defaults file's path and whether it exists. Text mode
// writes the file row, marked with kConfigFileAbsent when the file is not there, then one row a
// setting. Both paths return kOk.
int config(Session& s)
{
    const Invocation& inv = s.invocation();
    if (s.opt().json) {
        nlohmann::ordered_json settings = nlohmann::ordered_json::object();
        // The object is keyed by setting name, so a key repeated in inv.settings keeps only its
        // last entry. ordered_json keeps the first insertion's position.
        for (const Effective& e : inv.settings)
            settings[e.key] = {{"value", shownValue(e)}, {"source", sourceText(e)}};
        nlohmann::ordered_json result = {{"event", "result"},       {"command", "config"},
                                         {"outcome", "success"},    {"exit", 0},
                                         {"file", inv.defaults.path}, {"file_present", inv.defaults.present},
                                         {"settings", settings}};
        std::printf("%s\n", result.dump().c_str());
        return kOk;
    }
    std::printf(kConfigFileRow, inv.defaults.path.c_str(), inv.defaults.present ? "" : kConfigFileAbsent);
    for (const Effective& e : inv.settings)
        std::printf(kConfigRow, e.key.c_str(), shownValue(e).c_str(), sourceText(e).c_str());
    return kOk;
}

}  // namespace

std::vector<VerbInfo> configVerbs()
{
    VerbInfo config{"config", "", 0, 0, {}, kConfigSummary, kConfigExample};
    config.run = tolvan::cli::config;
    return {config};
}

}  // namespace tolvan::cli
