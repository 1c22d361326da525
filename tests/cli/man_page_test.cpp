// The man page's command reference: written from the command line's
// description, complete for every verb, escaped for roff, and a page that
// lags behind the description named by the commands that differ.

#include <gtest/gtest.h>

#include "cli/man_page.h"
#include "cli/verb.h"
#include "files/regular_file.h"

using namespace tolvan::cli;

namespace {

int run(Session&) { return 0; }

// Text as the page writes it (escapes checked one by one in ReferenceIsRoffOfTheDescription).
std::string roffName(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '-'    ? std::string("\\-")
               : c == '@'  ? std::string("\\(at")
               : c == '\\' ? std::string("\\e")
                           : std::string(1, c);
    return out;
}

// A small description: a family that does nothing alone, its members, a
// hidden helper and a verb with options of each kind.
std::vector<OptionInfo> fixtureShared()
{
    return {{"--device", "-d", "DEVICE", "use this device"}, {"--dry-run", "", "", "say what would go"}};
}

std::vector<VerbInfo> fixtureVerbs()
{
    VerbInfo family{"store", "", 0, 0, {}, "Keeps things.", "tolvan store list"};
    VerbInfo list{"store list", "[SERIAL]", 0, 1, {}, ".tvn files kept, newest first", "tolvan store list TVN-1"};
    list.run = run;
    VerbInfo prune{"store prune", "ID FILE", 2, 2, {}, "Removes old ones.",
                   "tolvan store prune --keep 3 a\\b user@host"};
    prune.run = run;
    prune.options = {"--dry-run"};
    prune.own = {{"--keep", "-k", "N", "keep the N newest"}, {"--all", "", "", "every radio's"}};
    VerbInfo helper{"__helper", "WHAT", 1, 1, {}, "", ""};
    helper.run = run;
    helper.hidden = true;
    return {family, list, prune, helper};
}

std::string pageWith(const std::string& reference)
{
    return ".TH T 1\n.SH NAME\nt\n" + std::string(kManBegin) + "\n" + reference + kManEnd + "\n.SH FILES\nf\n";
}

TEST(ManPage, EveryVerbOfTheToolHasItsSynopsisOptionsAndExample)
{
    EXPECT_EQ(undocumented(allVerbs(), sharedOptions()), std::vector<std::string>{});
    const std::string reference = manReference(allVerbs(), sharedOptions());
    for (const VerbInfo& v : allVerbs()) {
        const bool shown = !v.hidden && v.run;
        EXPECT_EQ(reference.find(".SS \"tolvan " + v.name + "\"\n") != std::string::npos, shown) << v.name;
        if (!shown)
            continue;
        const std::size_t from = reference.find(".SS \"tolvan " + v.name + "\"\n");
        const std::string part = reference.substr(from, reference.find(".SS ", from + 1) - from);
        EXPECT_NE(part.find("\\fBtolvan\\fR \\%[\\fIOPTIONS\\fR] \\fB" + roffName(v.name) + "\\fR"), std::string::npos)
            << v.name;
        EXPECT_NE(part.find(roffName(v.example)), std::string::npos) << v.name;
        std::vector<const OptionInfo*> options;
        for (const std::string& name : v.options)
            options.push_back(sharedOption(name));
        for (const OptionInfo& o : v.own)
            options.push_back(&o);
        for (const OptionInfo* o : options) {
            const std::string value = o->value.empty() ? "" : " \\%\\fI" + o->value + "\\fR";
            EXPECT_NE(part.find("\\%\\fB" + roffName(o->longName) + "\\fR" + value + "\n" + roffName(o->help) + "\n"),
                      std::string::npos)
                << v.name << " " << o->longName;
        }
    }
    // Each shared option with its help: under the verbs that take it, or among those of every command.
    for (const OptionInfo& o : sharedOptions()) {
        const std::string tag = (o.shortName.empty() ? "" : "\\%\\fB" + roffName(o.shortName) + "\\fR, ")
                                + "\\%\\fB" + roffName(o.longName) + "\\fR"
                                + (o.value.empty() ? "" : " \\%\\fI" + o.value + "\\fR");
        EXPECT_NE(reference.find(".TP\n" + tag + "\n" + roffName(o.help) + "\n"), std::string::npos) << o.longName;
    }
}

TEST(ManPage, ReferenceIsRoffOfTheDescription)
{
    const std::string reference = manReference(fixtureVerbs(), fixtureShared());
    const std::string expected =
        ".SS \"tolvan store prune\"\n"
        "\\fBtolvan\\fR \\%[\\fIOPTIONS\\fR] \\fBstore prune\\fR \\%[\\fB\\-\\-dry\\-run\\fR] "
        "\\%[\\fB\\-\\-keep\\fR\\ \\fIN\\fR] \\%[\\fB\\-\\-all\\fR] \\%\\fIID\\fR \\%\\fIFILE\\fR\n"
        ".PP\n"
        "Removes old ones.\n"
        ".TP\n\\%\\fB\\-\\-dry\\-run\\fR\nsay what would go\n"
        ".TP\n\\%\\fB\\-k\\fR, \\%\\fB\\-\\-keep\\fR \\%\\fIN\\fR\nkeep the N newest\n"
        ".TP\n\\%\\fB\\-\\-all\\fR\nevery radio's\n"
        ".PP\nExample:\n.RS\n.nf\n"
        "tolvan store prune \\-\\-keep 3 a\\eb user\\(athost\n"
        ".fi\n.RE\n";
    EXPECT_NE(reference.find(expected), std::string::npos) << reference;
    // Brackets stay plain, a line that would be a request is text.
    EXPECT_NE(reference.find("\\fBstore list\\fR \\%[\\fISERIAL\\fR]\n.PP\n\\&.tvn files kept"), std::string::npos)
        << reference;
    // The family name alone and the hidden helper have no part; the option every verb takes comes last.
    EXPECT_EQ(reference.find("tolvan store\""), std::string::npos);
    EXPECT_EQ(reference.find("__helper"), std::string::npos);
    EXPECT_NE(reference.find("Options of every command\"\n"
                             ".TP\n\\%\\fB\\-d\\fR, \\%\\fB\\-\\-device\\fR \\%\\fIDEVICE\\fR\n"
                             "use this device\n"),
              std::string::npos);
    EXPECT_EQ(reference.find("\\fB\\-\\-dry\\-run\\fR\nsay", reference.find("Options of every command")),
              std::string::npos);
}

TEST(ManPage, WhatLacksHelpOrExampleIsNamed)
{
    std::vector<VerbInfo> verbs = fixtureVerbs();
    std::vector<OptionInfo> shared = fixtureShared();
    EXPECT_EQ(undocumented(verbs, shared), std::vector<std::string>{});
    verbs[1].example = "";
    verbs[2].summary = nullptr;
    verbs[2].own.push_back({"--older-than", "", "DAYS", nullptr});
    verbs[2].options.push_back("--nowhere");
    verbs[3].example = "";  // hidden: never shown, never asked for
    shared[0].help = "";
    EXPECT_EQ(undocumented(verbs, shared),
              (std::vector<std::string>{"--device: no help", "store list: no example", "store prune: no summary",
                                        "store prune --nowhere: not described",
                                        "store prune --older-than: no help"}));
}

TEST(ManPage, StalePageIsNamedByTheCommandsThatDiffer)
{
    const std::vector<VerbInfo> verbs = fixtureVerbs();
    const std::string page = pageWith(manReference(verbs, fixtureShared()));
    std::string why;
    EXPECT_EQ(withReference(page, manReference(verbs, fixtureShared()), why), page);
    EXPECT_EQ(withReference(pageWith(""), manReference(verbs, fixtureShared()), why), page);
    EXPECT_EQ(differingParts(page, page), std::vector<std::string>{});

    std::vector<VerbInfo> more = verbs;
    more[2].own.push_back({"--older-than", "", "DAYS", "only those older than DAYS days"});
    VerbInfo exportVerb{"store export", "ID FILE", 2, 2, {}, "Copies one out.", "tolvan store export 3 out.tvn"};
    exportVerb.run = run;
    more.push_back(exportVerb);
    std::vector<VerbInfo> fewer = verbs;
    fewer.erase(fewer.begin() + 1);
    std::vector<OptionInfo> moreShared = fixtureShared();
    moreShared.push_back({"--colour", "", "", "in colour"});
    const struct {
        std::vector<VerbInfo> verbs;
        std::vector<OptionInfo> shared;
        std::vector<std::string> named;
    } cases[] = {
        {more, fixtureShared(), {"tolvan store prune", "tolvan store export"}},
        {fewer, fixtureShared(), {"tolvan store list"}},
        {verbs, moreShared, {"Options of every command"}},
    };
    for (const auto& c : cases) {
        const std::string expected = withReference(page, manReference(c.verbs, c.shared), why);
        EXPECT_NE(expected, page);
        EXPECT_EQ(differingParts(page, expected), c.named);
    }

    // The hand-written rest of the page stays as it is.
    const std::string expected = withReference(page, manReference(more, fixtureShared()), why);
    EXPECT_EQ(expected.substr(0, expected.find(kManBegin)), page.substr(0, page.find(kManBegin)));
    EXPECT_EQ(expected.substr(expected.find(kManEnd)), page.substr(page.find(kManEnd)));

    for (const std::string& broken : {std::string(".TH T 1\n"), std::string(kManEnd) + "\n" + kManBegin + "\n",
                                      std::string(kManBegin) + "\nno end\n"}) {
        why.clear();
        EXPECT_EQ(withReference(broken, "x\n", why), "") << broken;
        EXPECT_FALSE(why.empty()) << broken;
    }
}

TEST(ManPage, CommittedPageFailsWhenAVerbGainsAnUndocumentedOption)
{
    const tolvan::RegularFile page = tolvan::readRegularFile(TOLVAN_MAN_PAGE, 1 << 20);
    ASSERT_TRUE(page.ok()) << page.problem;
    std::string why;
    EXPECT_EQ(withReference(page.bytes, manReference(allVerbs(), sharedOptions()), why), page.bytes);
    std::vector<VerbInfo> verbs = allVerbs();
    for (VerbInfo& v : verbs)
        if (v.name == "program")
            v.own.push_back({"--new", "", "", "a new option"});
    EXPECT_EQ(differingParts(page.bytes, withReference(page.bytes, manReference(verbs, sharedOptions()), why)),
              std::vector<std::string>{"tolvan program"});
}

}  // namespace
