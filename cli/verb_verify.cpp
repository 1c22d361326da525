// tolvan verify ARCHIVE: reads the archive's memory back and compares.

#include "cli/safety_commands.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

int verify(Session& s)
{
    const std::string& path = s.args()[0];
    ArchiveCheck a = s.load(path);
    if (!a.ok)
        return kNothingSent;
    s.recordAs("verify", path);
    return s.onRadios(
        [&s, a, path](RadioContext& c) {
            if (const FlowResult id = Session::identifyIfAsked(c); !id.ok())
                return id;
            return verifyRadio(c, a, path, s.diffFor(c.index, s.radioCount()));
        },
        imageBytes(memoryImage(a.records)), true, [&s](std::size_t count) { return s.diffProblems(count); });
}

}  // namespace

std::vector<VerbInfo> verifyVerbs()
{
    VerbInfo verify{"verify", "ARCHIVE", 1, 1, {Complete::Archive}, kVerifySummary, kVerifyExample, {"--diff"}};
    verify.run = tolvan::cli::verify;
    verify.radio = true;
    return {verify};
}

}  // namespace tolvan::cli
