/*
 * Builds the man page's command reference as roff text from the verb and option descriptions, and
 * splices it into or compares it with a hand-written page. manReference walks the verbs, and
 * verbPart writes each verb's synopsis, option entries and example through the escaping helpers
 * roff, line, bold, italic and word. span finds the text between the begin and end marks;
 * withReference replaces that text, and differingParts cuts the committed and expected references
 * into headed parts and names those that differ. undocumented reports gaps in the description that
 * would leave holes in the page.
 */
#include "cli/man_page.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "cli/text_lines.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

// Text as roff prints it: backslashes and hyphens escaped, an at sign as a
// glyph (the build fills in @NAME@ words of the page), and a line that would
// start with a control character made plain text.
std::string roff(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Each character is mapped once, so the backslashes these escapes add are never escaped
        // again: "a-b@c" becomes "a\-b\(atc".
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '@')
            out += "\\(at";
        else
            out += c;
    }
    return out;
}

std::string line(const std::string& text)
{
    const std::string escaped = roff(text);
    // A leading '.' or '\'' would make roff read the line as a request, so the zero-width "\&"
    // goes in front; every result ends in a newline, and empty text gives an empty line.
    return (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'') ? "\\&" : "") + escaped + "\n";
}

std::string bold(const std::string& text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff(text) + "\\fR"; }
// A word of a synopsis or an option's name: never hyphenated ("\\%" starts it).
std::string word(const std::string& roffText) { return "\\%" + roffText; }

// A synopsis's arguments: names in italics, options in bold, brackets and bars plain.
std::string arguments(const std::string& args)
{
    // Letters, digits, '-', '_' and '.' make up a name, so "--keep" and "FILE..." each stay one
    // word.
    const auto wordy = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    };
    std::string out = word("");
    std::size_t at = 0;
    while (at < args.size()) {
        if (!wordy(args[at])) {
            const char c = args[at++];
            // Any other character is copied escaped, and a space also starts a new \% word: "FILE
            // [--keep]" gives \%, italic FILE, " \%", "[", bold --keep, "]".
            out += c == ' ' ? " " + word("") : roff(std::string(1, c));
            continue;
        }
        std::size_t end = at;
        while (end < args.size() && wordy(args[end]))
            ++end;
        const std::string name = args.substr(at, end - at);
        out += name[0] == '-' ? bold(name) : italic(name);
        at = end;
    }
    return out;
}

const OptionInfo* find(const std::vector<OptionInfo>& options, const std::string& longName)
{
    for (const OptionInfo& o : options)
        if (o.longName == longName)
            return &o;
    return nullptr;
}

// True when no verb lists the option among its options, so an option that no verb names lands
// under the every-command heading.
bool takenByEvery(const OptionInfo& option, const std::vector<VerbInfo>& verbs)
{
    return std::none_of(verbs.begin(), verbs.end(), [&](const VerbInfo& v) {
        return std::find(v.options.begin(), v.options.end(), option.longName) != v.options.end();
    });
}

// Hidden verbs and verbs without run stay out of the reference and out of undocumented's per-verb
// checks.
bool inReference(const VerbInfo& v) { return !v.hidden && v.run; }

// A verb's options in the order its help lists them: the shared ones it takes, then its own.
std::vector<const OptionInfo*> optionsOf(const VerbInfo& v, const std::vector<OptionInfo>& shared)
{
    std::vector<const OptionInfo*> out;
    // A name with no shared description is dropped here without a word; undocumented reports it.
    for (const std::string& name : v.options)
        if (const OptionInfo* o = find(shared, name))
            out.push_back(o);
    for (const OptionInfo& o : v.own)
        out.push_back(&o);
    return out;
}

std::string optionTag(const OptionInfo& o)
{
    // Example: short "-k", long "--keep", value "N" gives \%\fB\-k\fR, \%\fB\-\-keep\fR \%\fIN\fR.
    std::string tag = o.shortName.empty() ? word(bold(o.longName))
                                          : word(bold(o.shortName)) + ", " + word(bold(o.longName));
    return o.value.empty() ? tag : tag + " " + word(italic(o.value));
}

std::string optionEntry(const OptionInfo& o) { return ".TP\n" + optionTag(o) + "\n" + line(o.help ? o.help : ""); }

std::string verbPart(const VerbInfo& v, const std::vector<OptionInfo>& shared)
{
    std::string out = ".SS \"tolvan " + v.name + "\"\n";
    std::string synopsis = bold("tolvan") + " " + word("[" + italic("OPTIONS") + "]") + " " + bold(v.name);
    const std::vector<const OptionInfo*> options = optionsOf(v, shared);
    for (const OptionInfo* o : options)
        synopsis += " " + word("[" + bold(o->longName) + (o->value.empty() ? "" : "\\ " + italic(o->value)) + "]");
    if (!v.args.empty())
        synopsis += " " + arguments(v.args);
    out += synopsis + "\n.PP\n" + line(v.summary);
    for (const OptionInfo* o : options)
        out += optionEntry(*o);
    out += ".PP\n" + line(kManExampleHeading) + ".RS\n.nf\n";
    for (const std::string& row : textLines(v.example))
        out += line(row);
    return out + ".fi\n.RE\n";
}

// Where the reference lies in page: from the line after the begin mark up to the end mark's line.
std::optional<std::pair<std::size_t, std::size_t>> span(const std::string& page)
{
    // Both marks must fill whole lines: the begin mark at the page's start or after a newline, the
    // end mark between two newlines.
    const std::string begin = std::string(kManBegin) + "\n", end = std::string("\n") + kManEnd + "\n";
    const std::size_t mark = page.rfind(begin, 0) == 0 ? 0 : page.find("\n" + begin);
    if (mark == std::string::npos)
        return std::nullopt;
    const std::size_t start = (mark == 0 && page[0] != '\n' ? 0 : mark + 1) + begin.size();
    // Searching from start - 1 lets the begin line's own newline open the end mark, so
    // "BEGIN\nEND\n" yields an empty reference; an end mark with no newline after it is not found.
    const std::size_t to = page.find(end, start - 1);
    if (to == std::string::npos)
        return std::nullopt;
    // One past the newline: the span keeps the reference's last newline and leaves the end mark
    // line out, so "BEGIN\nX\nEND\n" gives "X\n".
    return std::pair{start, to + 1};
}

std::optional<std::string> reference(const std::string& page)
{
    const auto at = span(page);
    if (!at)
        return std::nullopt;
    return page.substr(at->first, at->second - at->first);
}

// The reference's parts by their headings, in order; the text before the first heading is its opening.
std::vector<std::pair<std::string, std::string>> parts(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out{{kManOpening, ""}};
    for (const std::string& row : textLines(text)) {
        if (row.rfind(".SS ", 0) == 0) {
            // Every double quote is removed, so .SS "tolvan program" keys the part as tolvan
            // program.
            std::string title = row.substr(4);
            title.erase(std::remove(title.begin(), title.end(), '"'), title.end());
            out.emplace_back(title, "");
        }
        // The heading row belongs to its part's text, and the opening part comes first even when
        // empty.
        out.back().second += row + "\n";
    }
    return out;
}

}  // namespace

std::string manReference(const std::vector<VerbInfo>& verbs, const std::vector<OptionInfo>& shared)
{
    std::string out = ".SH COMMAND REFERENCE\n" + line(kManReferenceIntro);
    for (const VerbInfo& v : verbs)
        if (inReference(v))
            out += verbPart(v, shared);
    out += ".SS \"" + std::string(kManEveryCommandHeading) + "\"\n";
    for (const OptionInfo& o : shared)
        if (takenByEvery(o, verbs))
            out += optionEntry(o);
    return out;
}

std::vector<std::string> undocumented(const std::vector<VerbInfo>& verbs, const std::vector<OptionInfo>& shared)
{
    std::vector<std::string> out;
    const auto missingHelp = [&out](const std::string& where, const OptionInfo& o) {
        if (!o.help || !*o.help)
            out.push_back(where + o.longName + ": no help");
    };
    for (const OptionInfo& o : shared)
        missingHelp("", o);
    for (const VerbInfo& v : verbs) {
        if (!inReference(v))
            continue;
        if (!v.summary || !*v.summary)
            out.push_back(v.name + ": no summary");
        if (!v.example || !*v.example)
            out.push_back(v.name + ": no example");
        // Only verbs in the reference are checked, but every shared option is, even one no verb
        // names.
        for (const std::string& name : v.options)
            if (!find(shared, name))
                out.push_back(v.name + " " + name + ": not described");
        for (const OptionInfo& o : v.own)
            missingHelp(v.name + " ", o);
    }
    return out;
}

std::string withReference(const std::string& page, const std::string& ref, std::string& why)
{
    const auto at = span(page);
    if (!at) {
        why = kManMarksMissing;
        return {};
    }
    return page.substr(0, at->first) + ref + page.substr(at->second);
}

std::vector<std::string> differingParts(const std::string& committed, const std::string& expected)
{
    // A page without marks counts as an empty reference, so every expected heading except the
    // opening then differs.
    const auto have = parts(reference(committed).value_or(""));
    const auto want = parts(reference(expected).value_or(""));
    std::vector<std::string> out;
    // Parts match by title; with duplicate titles only the first committed one is compared.
    for (const auto& [title, text] : want) {
        const auto it = std::find_if(have.begin(), have.end(), [&](const auto& p) { return p.first == title; });
        if (it == have.end() || it->second != text)
            out.push_back(title);
    }
    // Then the committed titles the expected page lacks, after all the changed or missing ones.
    for (const auto& [title, text] : have)
        if (std::none_of(want.begin(), want.end(), [&](const auto& p) { return p.first == title; }))
            out.push_back(title);
    return out;
}

}  // namespace tolvan::cli
