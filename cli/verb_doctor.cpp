// tolvan doctor: the host checks, one line each, ready to paste into a support request.

#include <cstdio>

#include <grp.h>

#include "cli/cli_texts.h"
#include "cli/port_commands.h"
#include "cli/port_texts.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "discovery/doctor.h"

namespace tolvan::cli {

namespace {

std::string groupList(const std::vector<gid_t>& gids, const discovery::HostRoots& roots)
{
    std::string out;
    for (gid_t g : gids)
        out += (out.empty() ? "" : ",") + discovery::groupName(g, roots);
    return out.empty() ? "none" : out;
}

}  // namespace

int doctorCommand()
{
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    std::printf(kDoctorHeading, kVersion, who.user.c_str(), static_cast<unsigned>(who.uid),
                groupList(who.sessionGroups, roots).c_str(), groupList(who.databaseGroups, roots).c_str());
    std::printf("\n");
    int counts[3] = {0, 0, 0};
    for (const discovery::Finding& f : discovery::runDoctor(roots, who)) {
        ++counts[static_cast<int>(f.level)];
        std::printf(kDoctorLine, discovery::levelWord(f.level), f.text.c_str());
        if (!f.fix.empty())
            std::printf(kDoctorFix, f.fix.c_str());
        std::printf("\n");
    }
    std::printf(kDoctorSummary, counts[2], counts[1], counts[0]);
    std::printf("\n");
    return counts[2] == 0 ? 0 : 1;
}

std::vector<VerbSpec> doctorVerbs()
{
    VerbSpec doctor{"doctor", "", 0, 0, {}, kDoctorVerbSummary, kDoctorExample};
    doctor.run = [](Session&) { return doctorCommand(); };
    return {doctor};
}

}  // namespace tolvan::cli
