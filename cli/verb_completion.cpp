// tolvan completion bash|zsh|fish: the shell completions, made from the same
// description the parser uses; and the hidden helper the scripts ask for the
// devices present and the serial numbers the history knows.

#include <cstdio>
#include <filesystem>
#include <set>

#include "cli/command_line.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "discovery/serial_devices.h"
#include "history/recorder.h"
#include "history/store.h"

namespace tolvan::cli {

namespace {

// The word a script uses for what completes a value.
std::string kindWord(Complete c)
{
    // A kind that begins with "=" carries a fixed word list after the "=", which every script
    // offers as it is; Shell, for example, gives "=bash zsh fish". Nothing falls out of the switch
    // to "none".
    switch (c) {
    case Complete::Archive: return "archive";
    case Complete::File: return "file";
    case Complete::Device: return "device";
    case Complete::Serial: return "serial";
    case Complete::Shell: return "=bash zsh fish";
    case Complete::HistoryCommand: {
        std::string words = "=";
        // words already holds "=", so a size above 1 means a name is already present and a space
        // is needed before the next one.
        for (const auto& name : history::commandNames())
            words += (words.size() > 1 ? " " : "") + name;
        return words;
    }
    case Complete::HistoryFormat: return "=table csv json";
    case Complete::Format: return "=text json";
    case Complete::Nothing: break;
    }
    return "none";
}

// Keeps the order of allVerbs, so families come before their members in every table and list.
std::vector<const VerbInfo*> visibleVerbs()
{
    std::vector<const VerbInfo*> verbs;
    for (const VerbInfo& v : allVerbs())
        if (!v.hidden)
            verbs.push_back(&v);
    return verbs;
}

// The options every verb takes come first. For a verb, these are followed by its listed shared
// options, looked up by name, and then its own options. A null verb gives only the common ones,
// which the scripts offer before any verb is typed.
std::vector<const OptionInfo*> optionsOf(const VerbInfo* verb)
{
    std::vector<const OptionInfo*> out;
    for (const OptionInfo& o : sharedOptions())
        if (everyVerbTakes(o))
            out.push_back(&o);
    if (verb) {
        for (const std::string& name : verb->options)
            out.push_back(sharedOption(name));
        for (const OptionInfo& o : verb->own)
            out.push_back(&o);
    }
    return out;
}

// Every option that takes a value, shared or belonging to any verb. The scripts use this to skip
// the word after such an option when counting a verb's arguments.
std::vector<const OptionInfo*> valueOptions()
{
    std::vector<const OptionInfo*> out;
    for (const OptionInfo& o : sharedOptions())
        if (!o.value.empty())
            out.push_back(&o);
    for (const VerbInfo& v : allVerbs())
        for (const OptionInfo& o : v.own)
            if (!o.value.empty())
                out.push_back(&o);
    return out;
}

// Each long name is followed by its short name, if it has one, for example "--device -d --force".
std::string optionWords(const std::vector<const OptionInfo*>& options)
{
    std::string words;
    for (const OptionInfo* o : options) {
        words += (words.empty() ? "" : " ") + o->longName;
        if (!o->shortName.empty())
            words += " " + o->shortName;
    }
    return words;
}

// rfind at position 0 is a prefix test. "serial " matches "serial write" and yields "write"; the
// trailing space keeps a verb such as "serialx" from counting as a member.
std::string members(const std::string& family)
{
    std::string words;
    for (const VerbInfo* v : visibleVerbs())
        if (v->name.rfind(family + " ", 0) == 0)
            words += (words.empty() ? "" : " ") + v->name.substr(family.size() + 1);
    return words;
}

// Only one-word verb names are offered at the top, which includes family names and excludes their
// members; --version is added because it is not a verb.
std::string topWords()
{
    std::string words;
    for (const VerbInfo* v : visibleVerbs())
        if (v->name.find(' ') == std::string::npos)
            words += (words.empty() ? "" : " ") + v->name;
    return words + " --version";
}

// Each kind is single-quoted for a shell array; {Archive, File} gives "'archive' 'file'".
std::string argKinds(const VerbInfo& v)
{
    std::string kinds;
    for (Complete c : v.argCompletion)
        kinds += (kinds.empty() ? "'" : " '") + kindWord(c) + "'";
    return kinds;
}

// The parts every script has: what an option's value is, which options a
// verb takes, its members and what its arguments are.
struct Tables {
    std::string valueCases;    // case arms: option) kind
    std::string optionCases;   // verb) options
    std::string memberCases;   // family) members
    std::string argCases;      // verb) kinds
    std::string valuePattern;  // --a|-b|...
    std::string ownCases;      // 'verb option') kind: a verb's own option over a shared one of that name
};

// open and close frame each case arm: bash passes "" and ";;", while zsh passes "(" and ";;". Arms
// are indented eight spaces to sit inside the script's case blocks. valueCases are keyed by the
// option alone, whereas ownCases are keyed by "verb option" and tested afterwards, so a verb's own
// option wins over a shared option of the same name.
Tables tables(const char* open, const char* close)
{
    Tables t;
    for (const OptionInfo* o : valueOptions()) {
        const std::string pattern = o->shortName.empty() ? o->longName : o->longName + "|" + o->shortName;
        t.valuePattern += (t.valuePattern.empty() ? "" : "|") + pattern;
        t.valueCases += "        " + std::string(open) + pattern + ") kind='" + kindWord(o->complete) + "'" + close + "\n";
    }
    for (const VerbInfo* v : visibleVerbs())
        for (const OptionInfo& o : v->own)
            if (!o.value.empty())
                t.ownCases += "        " + std::string(open) + "'" + v->name + " " + o.longName + "') kind='"
                              + kindWord(o.complete) + "'" + close + "\n";
    // Member arms are made only for families that have visible members, and argument arms only for
    // verbs that take arguments; a verb without an arm leaves kinds empty and gets no argument
    // completion.
    for (const VerbInfo* v : visibleVerbs()) {
        t.optionCases += "        " + std::string(open) + "'" + v->name + "') opts='" + optionWords(optionsOf(v)) + "'"
                         + close + "\n";
        if (const std::string m = members(v->name); !m.empty())
            t.memberCases += "        " + std::string(open) + "'" + v->name + "') members='" + m + "'" + close + "\n";
        if (v->maxArgs > 0)
            t.argCases += "        " + std::string(open) + "'" + v->name + "') kinds=(" + argKinds(*v) + ")" + close + "\n";
    }
    return t;
}

// The script walks the words before the cursor. It skips options, and also the value after a
// value-taking option, which is two words or three when the shell split "=" off. The first
// remaining word becomes the verb, and a following family member extends it; the rest are counted
// as arguments. It then completes an option's value, option names, verbs, members or an argument,
// with the last argument kind repeating for any further arguments.
std::string bashScript()
{
    const Tables t = tables("", ";;");
    return R"SH(# bash completion for tolvan, made by `tolvan completion bash`
_tolvan_complete_value() {
    local kind=$1 cur=$2
    case $kind in
        archive) compopt -o filenames 2>/dev/null
                 COMPREPLY=($(compgen -f -X '!*.tvn' -- "$cur") $(compgen -d -- "$cur")) ;;
        file) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
        device) COMPREPLY=($(compgen -W "$(tolvan __complete devices 2>/dev/null)" -- "$cur")) ;;
        serial) COMPREPLY=($(compgen -W "$(tolvan __complete serials 2>/dev/null)" -- "$cur")) ;;
        =*) COMPREPLY=($(compgen -W "${kind#=}" -- "$cur")) ;;
        *) COMPREPLY=() ;;
    esac
}

_tolvan() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local verb="" nargs=0 i=1 w option="" kind opts members kinds=()
    # --option=value: the shell splits it at the "=".
    if [[ $cur == "=" ]]; then option=$prev; cur=""
    elif [[ $prev == "=" ]]; then option=${COMP_WORDS[COMP_CWORD-2]}
    fi
    while (( i < COMP_CWORD )); do
        w=${COMP_WORDS[i]}
        case $w in
            )SH" + t.valuePattern + R"SH()
                if [[ ${COMP_WORDS[i+1]} == "=" ]]; then (( i += 3 )); else (( i += 2 )); fi
                continue ;;
            --) (( i++ )); continue ;;
            -*) (( i++ )); continue ;;
        esac
        if [[ -z $verb ]]; then verb=$w
        elif (( nargs == 0 )) && [[ " $(_tolvan_members "$verb") " == *" $w "* ]]; then verb="$verb $w"
        else (( nargs++ ))
        fi
        (( i++ ))
    done
    if [[ -z $option && $prev == -* && $cur != -* ]]; then option=$prev; fi
    if [[ -n $option ]]; then
        kind=none
        case $option in
)SH" + t.valueCases + R"SH(            *) option="" ;;
        esac
        case "$verb $option" in
)SH" + t.ownCases + R"SH(        esac
        if [[ -n $option ]]; then _tolvan_complete_value "$kind" "$cur"; return; fi
    fi
    if [[ $cur == -* ]]; then
        opts=''
        case $verb in
            '') opts=')SH" + optionWords(optionsOf(nullptr)) + R"SH( --version' ;;
)SH" + t.optionCases + R"SH(        esac
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    if [[ -z $verb ]]; then
        COMPREPLY=($(compgen -W ')SH" + topWords() + R"SH(' -- "$cur"))
        return
    fi
    members=$(_tolvan_members "$verb")
    if [[ -n $members ]] && (( nargs == 0 )); then
        COMPREPLY=($(compgen -W "$members" -- "$cur"))
        return
    fi
    case $verb in
)SH" + t.argCases + R"SH(    esac
    (( ${#kinds[@]} == 0 )) && return
    (( nargs >= ${#kinds[@]} )) && nargs=$(( ${#kinds[@]} - 1 ))
    _tolvan_complete_value "${kinds[nargs]}" "$cur"
}

_tolvan_members() {
    local members=''
    case $1 in
)SH" + tables("", ";;").memberCases + R"SH(    esac
    echo "$members"
}

complete -F _tolvan tolvan
)SH";
}

// This follows the same walk as the bash script, but with zsh's 1-based words array, so i starts
// at 2 and the kind is kinds[nargs+1]. "--opt=value" stays one word, so compset strips the prefix
// up to "=" instead of the shell splitting it.
std::string zshScript()
{
    const Tables t = tables("(", ";;");
    return R"SH(#compdef tolvan
# zsh completion for tolvan, made by `tolvan completion zsh`

_tolvan_value() {
    local kind=$1
    case $kind in
        (archive) _files -g '*.tvn' ;;
        (file) _files ;;
        (device) compadd -- ${(f)"$(tolvan __complete devices 2>/dev/null)"} ;;
        (serial) compadd -- ${(f)"$(tolvan __complete serials 2>/dev/null)"} ;;
        (=*) compadd -- ${=kind#=} ;;
    esac
}

_tolvan_members() {
    local members=''
    case $1 in
)SH" + t.memberCases + R"SH(    esac
    print -r -- $members
}

_tolvan() {
    local cur=${words[CURRENT]} prev=${words[CURRENT-1]}
    local verb='' nargs=0 i=2 w option='' kind='none' opts members
    local -a kinds
    while (( i < CURRENT )); do
        w=${words[i]}
        case $w in
            ()SH" + t.valuePattern + R"SH() (( i += 2 )); continue ;;
            (-*) (( i++ )); continue ;;
        esac
        if [[ -z $verb ]]; then verb=$w
        elif (( nargs == 0 )) && [[ " $(_tolvan_members $verb) " == *" $w "* ]]; then verb="$verb $w"
        else (( nargs++ ))
        fi
        (( i++ ))
    done
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        compset -P '*='
    elif [[ $prev == -* && $cur != -* ]]; then
        option=$prev
    fi
    if [[ -n $option ]]; then
        case $option in
)SH" + t.valueCases + R"SH(            (*) option='' ;;
        esac
        case "$verb $option" in
)SH" + t.ownCases + R"SH(        esac
        if [[ -n $option ]]; then _tolvan_value $kind; return; fi
    fi
    if [[ $cur == -* ]]; then
        opts=''
        case $verb in
            ('') opts=')SH" + optionWords(optionsOf(nullptr)) + R"SH( --version' ;;
)SH" + t.optionCases + R"SH(        esac
        compadd -- ${=opts}
        return
    fi
    if [[ -z $verb ]]; then
        compadd -- )SH" + topWords() + R"SH(
        return
    fi
    members=$(_tolvan_members $verb)
    if [[ -n $members ]] && (( nargs == 0 )); then
        compadd -- ${=members}
        return
    fi
    case $verb in
)SH" + t.argCases + R"SH(    esac
    (( ${#kinds} == 0 )) && return
    (( nargs >= ${#kinds} )) && nargs=$(( ${#kinds} - 1 ))
    _tolvan_value ${kinds[nargs+1]}
}

_tolvan "$@"
)SH";
}

// A backslash goes before each quote or backslash, so it's becomes 'it\'s'.
std::string fishQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// -r marks the option as needing a value, -F allows file names and -f suppresses them; archive and
// file values both get plain file completion here.
std::string fishValue(Complete c)
{
    const std::string kind = kindWord(c);
    if (kind == "archive")
        return " -r -F";
    if (kind == "file")
        return " -r -F";
    if (kind == "device")
        return " -r -f -a '(tolvan __complete devices 2>/dev/null)'";
    if (kind == "serial")
        return " -r -f -a '(tolvan __complete serials 2>/dev/null)'";
    if (kind[0] == '=')
        return " -r -f -a " + fishQuoted(kind.substr(1));
    return " -r -f";
}

// The leading dashes are stripped for fish: "-d" becomes "d" and "--device" becomes "device". A
// non-empty condition restricts the line to the point after its verb has been seen.
std::string fishOption(const OptionInfo& o, const std::string& condition)
{
    std::string line = "complete -c tolvan";
    if (!condition.empty())
        line += " -n " + fishQuoted(condition);
    if (!o.shortName.empty())
        line += " -s " + o.shortName.substr(1);
    line += " -l " + o.longName.substr(2);
    if (!o.value.empty())
        line += fishValue(o.complete);
    return line + " -d " + fishQuoted(o.help) + "\n";
}

// Top-level verbs are offered until any one of them has been typed, and a family's members are
// offered after the family until one of those members has been typed.
std::string fishScript()
{
    std::string out = "# fish completion for tolvan, made by `tolvan completion fish`\n"
                      "complete -c tolvan -f\n";
    std::string tops;
    for (const VerbInfo* v : visibleVerbs())
        if (v->name.find(' ') == std::string::npos)
            tops += (tops.empty() ? "" : " ") + v->name;
    for (const VerbInfo* v : visibleVerbs()) {
        const std::size_t space = v->name.find(' ');
        if (space == std::string::npos) {
            out += "complete -c tolvan -n " + fishQuoted("not __fish_seen_subcommand_from " + tops) + " -a "
                   + v->name + " -d " + fishQuoted(v->summary) + "\n";
        } else {
            const std::string family = v->name.substr(0, space);
            out += "complete -c tolvan -n "
                   + fishQuoted("__fish_seen_subcommand_from " + family + "; and not __fish_seen_subcommand_from "
                                + members(family))
                   + " -a " + v->name.substr(space + 1) + " -d " + fishQuoted(v->summary) + "\n";
        }
    }
    out += "complete -c tolvan -l version -d " + fishQuoted(kHelpVersion) + "\n";
    for (const OptionInfo* o : optionsOf(nullptr))
        out += fishOption(*o, "");
    // Options are conditioned on the last word of the verb name, so the options of "serial write"
    // appear once "write" has been seen. Only the first argument kind gets a line, and fixed word
    // lists and Nothing get none.
    for (const VerbInfo* v : visibleVerbs()) {
        const std::string last = v->name.substr(v->name.rfind(' ') + 1);
        const std::string seen = "__fish_seen_subcommand_from " + last;
        for (const std::string& name : v->options)
            out += fishOption(*sharedOption(name), seen);
        for (const OptionInfo& o : v->own)
            out += fishOption(o, seen);
        if (v->maxArgs == 0 || v->argCompletion.empty())
            continue;
        const std::string kind = kindWord(v->argCompletion.front());
        if (kind == "archive")
            out += "complete -c tolvan -n " + fishQuoted(seen) + " -k -a '(__fish_complete_suffix .tvn)'\n";
        else if (kind == "device" || kind == "serial")
            out += "complete -c tolvan -n " + fishQuoted(seen) + " -a '(tolvan __complete " + kind + "s 2>/dev/null)'\n";
        else if (kind == "file")
            out += "complete -c tolvan -n " + fishQuoted(seen) + " -F\n";
    }
    return out;
}

// Any shell name other than the three gives a usage error before anything is written; the whole
// script is built first and then written in one go.
int completion(Session& s)
{
    const std::string& shell = s.args()[0];
    std::string script;
    if (shell == "bash")
        script = bashScript();
    else if (shell == "zsh")
        script = zshScript();
    else if (shell == "fish")
        script = fishScript();
    else
        return usageError(kCompletionShellBad);
    std::fwrite(script.data(), 1, script.size(), stdout);
    return kOk;
}

// The names --device takes for the devices present: path, by-id and by-path names, usb:VID:PID.
void listDevices()
{
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    // The set removes duplicates when the same name is found through several devices, and it
    // prints the names sorted.
    std::set<std::string> names;
    for (const discovery::SerialDevice& d : discovery::scanSerialDevices(roots, who)) {
        names.insert(d.path);
        names.insert(d.byId.begin(), d.byId.end());
        names.insert(d.byPath.begin(), d.byPath.end());
        if (d.usb)
            names.insert(d.usbSelector());
    }
    for (const std::string& n : names)
        std::printf("%s\n", n.c_str());
}

// The serial numbers the service history knows; a history not yet made stays unmade.
void listSerials(const history::Location& where)
{
    std::error_code ec;
    // The existence check uses an error code, so a path that cannot be examined is treated as
    // absent rather than throwing.
    if (where.engine == history::Location::Engine::Sqlite && !std::filesystem::exists(where.path, ec))
        return;
    history::Recorder recorder(where);
    std::string why;
    history::Store* store = recorder.store(&why);
    if (!store)
        return;
    history::Query q;
    q.limit = 0;
    std::set<std::string> serials;
    // A store error ends the listing with no output, so the completion offers nothing instead of
    // showing an error text.
    try {
        for (const history::Record& r : store->query(q))
            if (!r.serial.empty())
                serials.insert(r.serial);
    } catch (const history::StoreError&) {
        return;
    }
    for (const std::string& serial : serials)
        std::printf("%s\n", serial.c_str());
}

// Any other WHAT prints nothing and still returns kOk, so a completion script never gets an error
// status from the helper.
int completeHelper(Session& s)
{
    if (s.args()[0] == "devices")
        listDevices();
    else if (s.args()[0] == "serials")
        listSerials(s.where());
    return kOk;
}

}  // namespace

std::vector<VerbInfo> completionVerbs()
{
    VerbInfo completion{"completion", "SHELL", 1, 1, {Complete::Shell}, kCompletionSummary, kCompletionExample};
    completion.run = tolvan::cli::completion;
    // The helper has no summary, example or argument kinds, and it is hidden, so it appears
    // neither in help nor in the generated scripts.
    VerbInfo helper{"__complete", "WHAT", 1, 1, {}, "", ""};
    helper.run = completeHelper;
    helper.hidden = true;
    return {completion, helper};
}

}  // namespace tolvan::cli
