// tolvan check ARCHIVE: the archive checked offline.

#include <cstdio>

#include "cli/cli_texts.h"
#include "cli/json_events.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

// A failed load returns kNothingSent without printing anything here. In JSON mode, a start line
// comes before the load, and a result line carrying the record count and byte total takes the
// place of the text line.
int check(Session& s)
{
    const std::string& path = s.args()[0];
    if (s.opt().json)
        JsonLine("start").add("command", "check").write(stdout);
    ArchiveCheck a = s.load(path);
    if (!a.ok)
        return kNothingSent;
    if (s.opt().json) {
        JsonLine("result").add("command", "check").add("outcome", "success").add("exit", 0)
            .add("archive", path).add("records", a.records.size()).add("bytes", a.totalBytes).write(stdout);
        return kOk;
    }
    std::printf(kArchiveOk, path.c_str(), a.records.size(), a.totalBytes);
    std::printf("\n");
    return kOk;
}

}  // namespace

// check takes exactly one argument, completed as an archive; it has no radio flag, since it only
// reads the file.
std::vector<VerbInfo> checkVerbs()
{
    VerbInfo check{"check", "ARCHIVE", 1, 1, {Complete::Archive}, kCheckSummary, kCheckExample};
    check.run = tolvan::cli::check;
    return {check};
}

}  // namespace tolvan::cli
