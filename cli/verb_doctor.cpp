// tolvan doctor: the host checks, one line each, ready to paste into a support request.

#include <cstdio>

#include <grp.h>
#include <unistd.h>

#include "cli/cli_texts.h"
#include "cli/colour.h"
#include "cli/json_events.h"
#include "cli/port_commands.h"
#include "cli/port_texts.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "discovery/doctor.h"

namespace tolvan::cli {

namespace {

using Level = discovery::Finding::Level;

// Resolves each gid through discovery::groupName against roots and joins the names with commas.
// The "," is added only once out holds a name, so there is no leading comma. An empty list gives
// "none".
std::string groupList(const std::vector<gid_t>& gids, const discovery::HostRoots& roots)
{
    std::string out;
    for (gid_t g : gids)
        out += (out.empty() ? "" : ",") + discovery::groupName(g, roots);
    return out.empty() ? "none" : out;
}

// For scripts: one finding event a check, then the result with the counts.
int doctorJson(const std::vector<discovery::Finding>& findings)
{
    // The counts are indexed by the level cast to int: index 0 is reported as ok, 1 as warn and 2
    // as fail.
    int counts[3] = {0, 0, 0};
    JsonLine("start").add("command", "doctor").write(stdout);
    for (const discovery::Finding& f : findings) {
        ++counts[static_cast<int>(f.level)];
        JsonLine line("finding");
        line.add("level", discovery::levelWord(f.level)).add("text", f.text);
        line.addOrNull("fix", f.fix);
        line.write(stdout);
    }
    // Any finding at index 2 makes the exit 1; warnings alone leave it 0.
    const int status = counts[2] == 0 ? 0 : 1;
    JsonLine("result").add("command", "doctor").add("outcome", status == 0 ? "success" : "failed").add("exit", status)
        .add("fail", counts[2]).add("warn", counts[1]).add("ok", counts[0]).write(stdout);
    return status;
}

}  // namespace

// Reads the host roots from the environment, then the current identity, then runs the checks once.
// It hands the findings to doctorJson or prints them as text. The text path prints a heading
// (version, user, uid, session and database groups), one line per finding with its fix when there
// is one, and a summary. It returns 1 if any finding failed, else 0.
int doctorCommand(bool json)
{
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    const std::vector<discovery::Finding> findings = discovery::runDoctor(roots, who);
    if (json)
        return doctorJson(findings);
    const bool colour = colourFor(STDOUT_FILENO);
    std::printf(kDoctorHeading, kVersion, who.user.c_str(), static_cast<unsigned>(who.uid),
                groupList(who.sessionGroups, roots).c_str(), groupList(who.databaseGroups, roots).c_str());
    std::printf("\n");
    int counts[3] = {0, 0, 0};
    for (const discovery::Finding& f : findings) {
        ++counts[static_cast<int>(f.level)];
        // The word is padded before it is coloured, so that the texts stay in one column.
        char word[16];
        std::snprintf(word, sizeof word, "%-4s", discovery::levelWord(f.level));
        // Ok findings are green and Warn findings yellow; any other level is red.
        const Colour hue = f.level == Level::Ok ? Colour::Green : f.level == Level::Warn ? Colour::Yellow : Colour::Red;
        std::string padded = word;
        const std::string bare = discovery::levelWord(f.level);
        // With "OK", word is "OK  " and bare is "OK". Only "OK" is wrapped in colour, and the two
        // spaces left after substr(2) are appended plain, so colour codes take no part of the
        // width.
        padded = coloured(bare, hue, colour) + padded.substr(bare.size());
        std::printf(kDoctorLine, padded.c_str(), f.text.c_str());
        if (!f.fix.empty())
            std::printf(kDoctorFix, f.fix.c_str());
        std::printf("\n");
    }
    std::printf(kDoctorSummary, counts[2], counts[1], counts[0]);
    std::printf("\n");
    return counts[2] == 0 ? 0 : 1;
}

std::vector<VerbInfo> doctorVerbs()
{
    VerbInfo doctor{"doctor", "", 0, 0, {}, kDoctorVerbSummary, kDoctorExample};
    // Of the session, doctor uses only the --json option.
    doctor.run = [](Session& s) { return doctorCommand(s.opt().json); };
    return {doctor};
}

}  // namespace tolvan::cli
