// tolvan_man_page --check|--write PAGE: keeps the man page's command
// reference in step with the command line's description. --check fails,
// naming the commands whose part differs, when the page is stale; --write
// puts the reference in. Both fail when a verb or option lacks its help or
// example.

#include <cstdio>
#include <string>

#include "cli/man_page.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "files/regular_file.h"
#include "files/write_file.h"

using namespace tolvan::cli;

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "--check" && mode != "--write") {
        std::fputs(kManUsage, stderr);
        return 2;
    }
    const std::string path = argv[2];
    const std::vector<std::string> missing = undocumented(allVerbs(), sharedOptions());
    for (const std::string& m : missing)
        std::fprintf(stderr, kManUndocumented, m.c_str());
    if (!missing.empty())
        return 1;
    const tolvan::RegularFile page = tolvan::readRegularFile(path, 1 << 20);
    if (!page.ok()) {
        std::fprintf(stderr, kManUndocumented, page.problem.c_str());
        return 2;
    }
    std::string why;
    const std::string expected = withReference(page.bytes, manReference(allVerbs(), sharedOptions()), why);
    if (expected.empty()) {
        std::fprintf(stderr, kManCannot, path.c_str(), why.c_str());
        return 2;
    }
    if (expected == page.bytes)
        return 0;
    if (mode == "--check") {
        std::string parts;
        for (const std::string& p : differingParts(page.bytes, expected))
            parts += (parts.empty() ? "" : ", ") + p;
        std::fprintf(stderr, kManStale, path.c_str(), parts.c_str());
        return 1;
    }
    const tolvan::files::WriteResult written =
        tolvan::files::writeFileAt(path, expected, 0644, tolvan::files::Existing::Replace);
    if (!written.ok) {
        std::fprintf(stderr, kManUndocumented, written.message.c_str());
        return 2;
    }
    std::printf(kManWritten, path.c_str());
    return 0;
}
