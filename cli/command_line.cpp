/*
 * Turns the argument words into a Parsed: either an Invocation (verb, plain arguments, shared and
 * own options) or an exit status in done when help, version or a refusal ended parsing early. A
 * CLI11 parser is built from sharedOptions() and allVerbs(), with one subcommand per verb word,
 * and shared values land straight in the Options. After parsing, unmatched words are compared with
 * known names by edit distance to suggest a correction, and options given to verbs they do not
 * belong to are refused. The same descriptions produce each verb's help text.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_texts.h"
#include "cli/history_command.h"
#include "cli/history_texts.h"
#include "cli/port_texts.h"
#include "cli/session.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

constexpr std::size_t kHelpWidth = 79;

// text after lead, broken at blanks so that no line is wider than width;
// the lines after the first start below the text's first letter.
std::string wrapped(std::string lead, const std::string& text, std::size_t width)
{
    // Trailing newlines and blanks of lead are dropped first, so a lead from a pattern that ends
    // in spaces or a newline is measured by its visible text.
    while (!lead.empty() && (lead.back() == '\n' || lead.back() == ' '))
        lead.pop_back();
    // Padding makes the text start at column 29: a 10-character lead gets 19 spaces, and a lead of
    // 28 or more still gets one space.
    if (!lead.empty())
        lead += std::string(std::max<std::size_t>(1, 29 - std::min<std::size_t>(lead.size(), 28)), ' ');
    // Continuation lines are indented by the padded lead's width, or not at all when there is no
    // lead.
    const std::size_t indent = lead.empty() ? 0 : lead.size();
    std::string out = lead, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The indent is counted on the first line too, where the lead stands in its place, so
        // every line keeps the width. A word wider than the width still goes alone on its line.
        // Splitting is at single spaces, so two spaces in a row give an empty word.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    // Empty text gives the padded lead and a newline.
    return out + line + "\n";
}

// The "-x,--name" form CLI11 takes, or the long name alone when there is no short one.
std::string names(const OptionInfo& o) { return o.shortName.empty() ? o.longName : o.shortName + "," + o.longName; }

// Levenshtein edit distance kept in one reused row, with diagonal holding the left-above cell of
// the previous row: "--jsn" to "--json" is 1, one insertion.
std::size_t distance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The parser built from the description; values land in the Parsed it fills.
struct Parser {
    CLI::App app{"tolvan"};
    // Leads from the subcommand the parser chose back to its description.
    std::map<const CLI::App*, const VerbInfo*> verbOf;
    std::map<std::string, CLI::Option*> ownOptions;     // "history --serial" -> option
    // Storage the verbs' own options write into, keyed like ownOptions; std::map nodes never move,
    // so the references handed to CLI11 stay valid while more keys are added.
    std::map<std::string, std::string> ownValues;
    std::map<std::string, bool> ownFlags;
    // Each subcommand's plain words, filled through its "arguments" option.
    std::map<const CLI::App*, std::vector<std::string>> positional;
    bool help = false;
    bool version = false;

    explicit Parser(Options& o)
    {
        // Removing CLI11's own help flag makes --help an ordinary flag, so help is still printed
        // when parsing fails. allow_extras keeps unknown words for the suggestions later, and
        // TakeLast makes a repeated option keep its last value.
        app.set_help_flag();
        app.allow_extras();
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Every shared option without a value needs an entry here, and every one with a value an
        // entry in values; at() throws std::out_of_range during construction otherwise.
        std::map<std::string, bool*> flags = {{"--json", &o.json},       {"--quiet", &o.quiet},
                                              {"--help", &help},         {"--no-backup", &o.noBackup},
                                              {"--backup", &o.backup},   {"--no-verify", &o.noVerify},
                                              {"--verify", &o.verify},   {"--force", &o.force},
                                              {"--full", &o.full}};
        std::map<std::string, std::string*> values = {{"--devices", &o.devicesFile}, {"--history", &o.history},
                                                      {"--trace", &o.trace},         {"--format", &o.format},
                                                      {"--diff", &o.diff}};
        for (const OptionInfo& option : sharedOptions()) {
            // --device may be repeated: one value per occurrence, all kept in order.
            if (option.longName == "--device")
                app.add_option(names(option), o.devices)->expected(1)->multi_option_policy(
                    CLI::MultiOptionPolicy::TakeAll);
            else if (option.value.empty())
                app.add_flag(names(option), *flags.at(option.longName));
            else
                app.add_option(names(option), *values.at(option.longName));
        }
        app.add_flag("--version", version);
        for (const VerbInfo& verb : allVerbs()) {
            CLI::App* parent = &app;
            std::string word = verb.name;
            // A verb named with a space, such as "port set", becomes subcommand "set" under
            // "port", so the family must come before its members in allVerbs(); get_subcommand
            // throws when the parent does not exist yet.
            if (const std::size_t space = verb.name.rfind(' '); space != std::string::npos) {
                parent = parent->get_subcommand(verb.name.substr(0, space));
                word = verb.name.substr(space + 1);
            }
            CLI::App* sub = parent->add_subcommand(word);
            // Fallthrough lets an option of the enclosing command follow the verb word, as in
            // "program ARCHIVE --json".
            sub->fallthrough();
            sub->allow_extras();
            verbOf[sub] = &verb;
            sub->add_option("arguments", positional[sub]);
            for (const OptionInfo& own : verb.own) {
                const std::string key = verb.name + " " + own.longName;
                if (own.value.empty())
                    ownOptions[key] = sub->add_flag(names(own), ownFlags[key]);
                else
                    ownOptions[key] = sub->add_option(names(own), ownValues[key]);
            }
        }
    }

    // The deepest verb the command line selected.
    CLI::App* selected()
    {
        // Follows the first chosen subcommand at each level; with none chosen it returns the app
        // itself, which has no verbOf entry.
        CLI::App* at = &app;
        for (;;) {
            const auto subs = at->get_subcommands();
            if (subs.empty())
                return at;
            at = subs.front();
        }
    }
};

// The options a word may have meant: the shared ones and the verb's own.
std::vector<std::string> optionNames(const VerbInfo* verb)
{
    // Candidates for suggestions; --version is added because it is not among the shared options.
    std::vector<std::string> all;
    for (const OptionInfo& o : sharedOptions())
        all.push_back(o.longName);
    all.push_back("--version");
    if (verb)
        for (const OptionInfo& o : verb->own)
            all.push_back(o.longName);
    return all;
}

std::vector<std::string> verbWordsUnder(const std::string& family)
{
    std::vector<std::string> words;
    for (const VerbInfo& v : allVerbs()) {
        if (v.hidden)
            continue;
        // With an empty family only one-word verbs are offered; otherwise every verb named with
        // the family and a space, so "port" gives its two-word verbs. Hidden verbs are never
        // offered.
        if (family.empty() && v.name.find(' ') == std::string::npos)
            words.push_back(v.name);
        else if (!family.empty() && v.name.rfind(family + " ", 0) == 0)
            words.push_back(v.name);
    }
    return words;
}

std::string withSuggestion(const char* pattern, const std::string& word, const std::string& suggestion)
{
    std::string text = formatted(pattern, word);
    // The hint is added only when there is one and it is not the word itself.
    if (!suggestion.empty() && suggestion != word)
        text += formatted(kDidYouMean, suggestion);
    return text;
}

// Writes the history verb's own refusal pattern straight to standard error and returns
// kNothingSent.
int historyRefusal(const std::string& what)
{
    std::fprintf(stderr, kHistoryOptionBad, what.c_str());
    std::fputc('\n', stderr);
    return kNothingSent;
}

void printHelp(const VerbInfo* verb, const std::string& historyOption)
{
    if (verb) {
        std::fputs(verbHelp(*verb).c_str(), stdout);
        return;
    }
    std::fputs(kUsage, stdout);
    // The general usage, then where the history is kept when historyLocation finds one for the
    // --history value.
    if (auto where = historyLocation(historyOption))
        std::printf(kHistoryHelpLocation, where->shown().c_str());
}

// The refusals of options given to verbs they do not belong to, in the order they have always been checked.
std::string misplaced(const Invocation& inv)
{
    // The first check that matches gives the message, so the order decides which of two problems
    // is reported: "verify --force" passes every earlier test and gets kForceOnlyRestore. --format
    // is checked for every verb; history and check skip all later checks.
    const Options& o = inv.opt;
    if (!o.format.empty() && inv.verb != "port list")
        return kFormatOnlyPortList;
    if (inv.verb == "history" || inv.verb == "check")
        return {};
    const bool writes = inv.verb == "program" || inv.verb == "restore";
    if (!writes && (o.verify || o.noBackup || o.noVerify || o.backup))
        return kWritesOnlyOptions;
    if (!writes && o.full)
        return kFullOnlyWrites;
    if (o.verify && o.noVerify)
        return kVerifyContradiction;
    if (o.backup && o.noBackup)
        return kBackupContradiction;
    if (inv.verb != "restore" && o.force)
        return kForceOnlyRestore;
    if (!writes && inv.verb != "verify" && !o.diff.empty())
        return kDiffOnlyCompares;
    return {};
}

}  // namespace

// True when no verb lists the option among its options; verbHelp prints these under the common
// heading of every verb's help.
bool everyVerbTakes(const OptionInfo& option)
{
    for (const VerbInfo& v : allVerbs())
        if (std::find(v.options.begin(), v.options.end(), option.longName) != v.options.end())
            return false;
    return true;
}

std::string closest(const std::string& word, const std::vector<std::string>& candidates)
{
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        // A beginning of a name is that name, the shortest one first.
        if (word.size() > 2 && c.rfind(word, 0) == 0 && (best.empty() || bestDistance > 0 || c.size() < best.size())) {
            best = c;
            bestDistance = 0;
            continue;
        }
        // Otherwise a candidate within max(2, a quarter of its length) edits qualifies: "--keeep"
        // is 1 from "--keep". Only a strictly smaller distance replaces the current best, so a
        // beginning match, at 0, is never displaced. Nothing close gives an empty string.
        const std::size_t d = distance(word, c);
        if (d <= std::max<std::size_t>(2, c.size() / 4) && (best.empty() || d < bestDistance)) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

std::string verbHelp(const VerbInfo& verb)
{
    std::string out;
    // Lines longer than the buffer are cut by snprintf.
    char line[1024];
    const auto add = [&](const std::string& left, const char* help) {
        std::snprintf(line, sizeof line, kVerbHelpLine, left.c_str(), "");
        out += wrapped(line, help, kHelpWidth);
    };
    const auto optionText = [](const OptionInfo& o) {
        std::string left = o.shortName.empty() ? "    " + o.longName : o.shortName + ", " + o.longName;
        return o.value.empty() ? left : left + " " + o.value;
    };
    // A verb's own help text replaces the generated usage, summary, member list and option list;
    // the common options and the example are still appended.
    if (verb.help) {
        out = verb.help;
    } else {
        std::string options;
        for (const std::string& name : verb.options)
            options += " [" + optionText(*sharedOption(name)).substr(4) + "]";
        std::snprintf(line, sizeof line, kVerbUsage, verb.name.c_str(), options.c_str(),
                      verb.args.empty() ? "" : (" " + verb.args).c_str());
        out += line;
        out += "\n" + wrapped("", verb.summary, kHelpWidth);
        const std::vector<std::string> members = verbWordsUnder(verb.name);
        if (!members.empty()) {
            out += kVerbsHeading;
            for (const std::string& m : members)
                add(m + (findVerb(m)->args.empty() ? "" : " " + findVerb(m)->args), findVerb(m)->summary);
        }
        if (!verb.options.empty() || !verb.own.empty())
            out += kVerbOptionsHeading;
        for (const std::string& name : verb.options)
            add(optionText(*sharedOption(name)), sharedOption(name)->help);
        for (const OptionInfo& o : verb.own)
            add(optionText(o), o.help);
    }
    out += kCommonOptionsHeading;
    for (const OptionInfo& o : sharedOptions())
        if (everyVerbTakes(o))
            add(optionText(o), o.help);
    out += kExampleHeading;
    out += std::string("  ") + verb.example + "\n";
    return out;
}

Parsed parseCommandLine(const std::vector<std::string>& args)
{
    Parsed p;
    Options& o = p.inv.opt;
    Parser parser(o);
    // Refusals say so in JSON from the start when --json was asked for anywhere before "--".
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "--json")
            setJsonOutput(true);
    }
    // After "--" every word is an argument of the verb; the parser sees only what comes before.
    const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
    // The words after the first "--", or none when there is no "--".
    const std::vector<std::string> after(dashes == args.end() ? dashes : dashes + 1, args.end());
    // CLI11's parse of a vector takes the words last first, hence the reversal of what precedes
    // "--".
    std::vector<std::string> reversed(std::make_reverse_iterator(dashes), args.rend());
    try {
        parser.app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const std::string what = e.what();
        // CLI11's message begins with the option's name and a colon; that part is looked up below.
        const std::string name = what.substr(0, what.find(':'));
        const VerbInfo* verb = parser.verbOf.count(parser.selected()) ? parser.verbOf[parser.selected()] : nullptr;
        // --help anywhere wins over the parse error.
        if (parser.help) {
            printHelp(verb, o.history);
            p.done = kOk;
            return p;
        }
        // Tried in order: an own option of the chosen verb missing its value, then a shared option
        // missing its value, then a shared flag that was given a value.
        if (verb)
            for (const OptionInfo& own : verb->own)
                if (own.longName == name) {
                    const std::string text = formatted(kValueMissing, name);
                    p.done = verb->name == "history" ? historyRefusal(text) : usageError(text);
                    return p;
                }
        const OptionInfo* option = sharedOption(name);
        if (option && !option->value.empty()) {
            p.done = usageError(option->missing ? option->missing : formatted(kValueMissing, name));
            return p;
        }
        // Anything not recognised gets CLI11's own message.
        p.done = usageError(option ? formatted(kOptionTakesNoValue, name) : what);
        return p;
    }
    CLI::App* at = parser.selected();
    const VerbInfo* verb = parser.verbOf.count(at) ? parser.verbOf[at] : nullptr;
    if (parser.help) {
        printHelp(verb, o.history);
        p.done = kOk;
        return p;
    }
    if (parser.version) {
        std::printf("%s\n", kVersion);
        p.done = kOk;
        return p;
    }
    // remaining(true) collects unmatched words from the app and all its subcommands. Words after
    // "--" join them only when no verb was chosen, since they would otherwise be arguments.
    std::vector<std::string> extras = parser.app.remaining(true);
    if (!verb)
        extras.insert(extras.end(), after.begin(), after.end());
    if (!extras.empty()) {
        const std::string& word = extras.front();
        // A word is treated as an option only when it came before "--": "tolvan -- -x" gives
        // extras ["-x"] and after ["-x"], equal in size, so it is refused as an unknown command,
        // while "tolvan --jsn" is an unknown option.
        if (word.size() > 1 && word[0] == '-' && (after.empty() || extras.size() > after.size())) {
            // "--keep=3" is matched as "--keep".
            const std::string bare = word.substr(0, word.find('='));
            std::string hint = closest(bare, optionNames(verb));
            // An option of one of the family's verbs given to the family: name that verb.
            if (verb)
                for (const std::string& member : verbWordsUnder(verb->name))
                    for (const OptionInfo& own : findVerb(member)->own)
                        if (own.longName == bare)
                            hint = member + " " + bare;
            if (verb && verb->name == "history") {
                std::string text = formatted(kHistoryOptionUnknown, word);
                if (!hint.empty())
                    text += formatted(kDidYouMean, hint);
                p.done = historyRefusal(text);
            } else {
                p.done = usageError(withSuggestion(kUnknownOption, word, hint));
            }
            return p;
        }
        p.done = usageError(withSuggestion(kUnknownCommand, word, closest(word, verbWordsUnder(""))));
        return p;
    }
    // An empty --device value is refused before any device is looked up.
    for (const std::string& d : o.devices)
        if (d.empty()) {
            p.done = usageError(kDeviceMissing);
            return p;
        }
    if (!o.format.empty() && o.format != "text" && o.format != "json") {
        p.done = usageError(kFormatBad);
        return p;
    }
    // "text" means the same as no --format, so it is cleared and later code sees only empty or
    // "json".
    if (o.format == "text")
        o.format.clear();
    // No verb: with --json a usage error so the output stays JSON; otherwise the whole usage goes
    // to standard error.
    if (!verb) {
        if (o.json) {
            p.done = usageError(kNoCommand);
            return p;
        }
        std::fputs(kUsage, stderr);
        p.done = kNothingSent;
        return p;
    }
    p.verb = verb;
    p.inv.verb = verb->name;
    // Plain words first, then the words after "--", in their order.
    p.inv.args = parser.positional[at];
    p.inv.args.insert(p.inv.args.end(), after.begin(), after.end());
    // Only own options actually given are passed on, each as its long name followed by its value
    // when it takes one.
    for (const OptionInfo& own : verb->own) {
        const std::string key = verb->name + " " + own.longName;
        if (parser.ownOptions[key]->count() == 0)
            continue;
        p.inv.own.push_back(own.longName);
        if (!own.value.empty())
            p.inv.own.push_back(parser.ownValues[key]);
    }
    p.deviceGiven = !o.devices.empty() || !o.devicesFile.empty();
    p.historyGiven = !o.history.empty();
    if (const std::string problem = misplaced(p.inv); !problem.empty()) {
        p.done = usageError(problem);
        return p;
    }
    // A family name alone, or with a word that names none of its verbs.
    if (!verb->run || p.inv.args.size() < verb->minArgs || p.inv.args.size() > verb->maxArgs) {
        const bool family = !verbWordsUnder(verb->name).empty();
        if (family) {
            const std::string word = p.inv.args.empty() ? verb->name : verb->name + " " + p.inv.args.front();
            p.done = usageError(withSuggestion(kUnknownCommand, word, closest(word, verbWordsUnder(verb->name))));
        } else {
            p.done = usageError(formatted(kWrongArgumentCount, verb->name));
        }
        return p;
    }
    return p;
}

}  // namespace tolvan::cli
