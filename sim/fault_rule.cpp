/*
 * Reads and writes the text form of fault rules and timing modes for the simulated radio. One
 * table pairs each fault kind with its name, and kindName, allKinds and parse all go through it.
 * parse takes "KIND[:key=value,...]", sets at most one trigger plus settings that only some kinds
 * accept, and drops the whole rule at the first bad item, leaving a message in error. toString
 * writes a rule back in the same form, and parseTiming and timingName do the same for the four
 * timing modes.
 */
#include "sim/simulated_radio.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace tolvan::sim {

namespace {

struct KindName {
    FaultRule::Kind kind;
    const char* name;
};

// Names must stay unique, since parse compares the kind text with every entry.
constexpr KindName kKindNames[] = {
    {FaultRule::Kind::Nak, "nak"},
    {FaultRule::Kind::BadChecksum, "bad-checksum"},
    {FaultRule::Kind::LostAck, "lost-ack"},
    {FaultRule::Kind::LostReply, "lost-reply"},
    {FaultRule::Kind::LateReply, "late-reply"},
    {FaultRule::Kind::WrongAddress, "wrong-address"},
    {FaultRule::Kind::WrongId, "wrong-id"},
    {FaultRule::Kind::FailWrite, "fail-write"},
    {FaultRule::Kind::FailWriteLater, "fail-write-later"},
    {FaultRule::Kind::Unsupported, "unsupported"},
    {FaultRule::Kind::Silent, "silent"},
    {FaultRule::Kind::Mute, "mute"},
    {FaultRule::Kind::Close, "close"},
    {FaultRule::Kind::Alter, "alter"},
    {FaultRule::Kind::CorruptWrite, "corrupt-write"},
};

// Stores the message when the caller asked for one and returns false, so a failing branch can
// yield ok in one expression.
bool fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// Whole-string unsigned number, decimal or 0x-hexadecimal, at most `max`.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out)
{
    // Signs and a leading space are refused here because strtoull would accept them, and "-1"
    // would come back as a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // end at the start means no digits; anything left at end means trailing text, as in "3x".
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

bool parseRate(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The negated range test also refuses NaN, for which both comparisons are false.
    if (errno != 0 || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        return false;
    out = value;
    return true;
}

}  // namespace

const char* FaultRule::kindName(Kind kind)
{
    for (const auto& entry : kKindNames)
        if (entry.kind == kind)
            return entry.name;
    // Reached only for a kind missing from the table.
    return "?";
}

std::vector<FaultRule::Kind> FaultRule::allKinds()
{
    std::vector<Kind> kinds;
    for (const auto& entry : kKindNames)
        kinds.push_back(entry.kind);
    return kinds;
}

std::optional<FaultRule> FaultRule::parse(const std::string& text, std::string* error)
{
    // With no colon the whole text is the kind and no settings are read, as in "silent".
    const auto colon = text.find(':');
    const std::string kindText = text.substr(0, colon);
    FaultRule rule;
    bool known = false;
    for (const auto& entry : kKindNames) {
        if (kindText == entry.name) {
            rule.kind = entry.kind;
            known = true;
        }
    }
    if (!known) {
        fail(error, "unknown fault kind '" + kindText + "'");
        return std::nullopt;
    }

    bool haveTrigger = false;
    bool haveAddress = false;
    // Shared by the four trigger keys: a second one, as in "frame=2,count=3", fails at its key.
    const auto setTrigger = [&](Trigger chosen, const std::string& key) {
        if (haveTrigger)
            return fail(error, "more than one trigger in '" + text + "' (at '" + key + "')");
        haveTrigger = true;
        rule.trigger = chosen;
        return true;
    };

    std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    // A colon with nothing after it is refused rather than read as no settings.
    if (colon != std::string::npos && rest.empty()) {
        fail(error, "empty settings after ':' in '" + text + "'");
        return std::nullopt;
    }
    std::istringstream items(rest);
    std::string item;
    while (colon != std::string::npos && std::getline(items, item, ',')) {
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        const bool hasValue = eq != std::string::npos;
        std::uint64_t number = 0;
        bool ok = true;
        if (key == "always" && !hasValue) {
            ok = setTrigger(Trigger::Always, key);
        } else if (key == "frame") {
            // frame and count need 1 or more, so "frame=0" fails; "nak:frame=3" gives kind Nak,
            // trigger Frame, frame 3.
            ok = parseNumber(value, UINT32_MAX, number) && number >= 1
                ? setTrigger(Trigger::Frame, key)
                : fail(error, "frame needs a number from 1: '" + item + "'");
            rule.frame = number;
        } else if (key == "count") {
            ok = parseNumber(value, UINT32_MAX, number) && number >= 1
                ? setTrigger(Trigger::Count, key)
                : fail(error, "count needs a number from 1: '" + item + "'");
            rule.count = number;
        } else if (key == "rate") {
            ok = parseRate(value, rule.rate) ? setTrigger(Trigger::Rate, key)
                                             : fail(error, "rate needs a probability from 0 to 1: '" + item + "'");
        } else if (key == "opcode") {
            // opcode, delay, address and after are settings, not triggers, so they may join any
            // trigger; a failed parse still yields false through fail.
            ok = parseNumber(value, 0xFF, number) || fail(error, "opcode needs a number from 0 to 0xFF: '" + item + "'");
            rule.opcode = static_cast<int>(number);
        } else if (key == "delay" && rule.kind == Kind::LateReply) {
            ok = parseNumber(value, 600000, number) || fail(error, "delay needs milliseconds: '" + item + "'");
            rule.delayMs = static_cast<int>(number);
        } else if (key == "address" && (rule.kind == Kind::FailWrite || rule.kind == Kind::FailWriteLater || rule.kind == Kind::Alter || rule.kind == Kind::CorruptWrite)) {
            ok = parseNumber(value, 0xFFFFFF, number) || fail(error, "address needs a number up to 0xFFFFFF: '" + item + "'");
            rule.address = static_cast<std::uint32_t>(number);
            haveAddress = true;
        } else if (key == "after" && rule.kind == Kind::Close) {
            ok = parseNumber(value, 65535, number) || fail(error, "after needs a byte count: '" + item + "'");
            rule.after = static_cast<std::size_t>(number);
        } else {
            ok = fail(error, "'" + item + "' does not apply to fault '" + kindText + "'");
        }
        if (!ok)
            return std::nullopt;
    }
    // These four kinds need address: "fail-write:frame=2" alone fails with "fail-write needs
    // address=X".
    if ((rule.kind == Kind::FailWrite || rule.kind == Kind::FailWriteLater || rule.kind == Kind::Alter || rule.kind == Kind::CorruptWrite) && !haveAddress) {
        fail(error, std::string(kindName(rule.kind)) + " needs address=X");
        return std::nullopt;
    }
    return rule;
}

std::string FaultRule::toString() const
{
    std::ostringstream out;
    out << kindName(kind) << ':';
    // A rule parsed without a trigger key prints the trigger it was built with, so the output
    // names one even when the input did not.
    switch (trigger) {
    case Trigger::Always: out << "always"; break;
    case Trigger::Frame: out << "frame=" << frame; break;
    case Trigger::Count: out << "count=" << count; break;
    case Trigger::Rate: out << "rate=" << rate; break;
    }
    // Settings are written only when set or when the kind takes them, with numbers in hexadecimal
    // where parse reads them as 0x.
    if (opcode)
        out << ",opcode=0x" << std::hex << *opcode << std::dec;
    if (kind == Kind::LateReply)
        out << ",delay=" << delayMs;
    if (kind == Kind::FailWrite || kind == Kind::FailWriteLater || kind == Kind::Alter || kind == Kind::CorruptWrite)
        out << ",address=0x" << std::hex << address << std::dec;
    if (kind == Kind::Close)
        out << ",after=" << after;
    return out.str();
}

std::optional<RadioOptions::Timing> parseTiming(const std::string& name)
{
    using T = RadioOptions::Timing;
    // Parses by comparing against timingName, so the two always agree on a spelling.
    for (T timing : {T::Burst, T::Late, T::Bytewise, T::Split})
        if (name == timingName(timing))
            return timing;
    return std::nullopt;
}

const char* timingName(RadioOptions::Timing timing)
{
    switch (timing) {
    case RadioOptions::Timing::Burst: return "burst";
    case RadioOptions::Timing::Late: return "late";
    case RadioOptions::Timing::Bytewise: return "bytewise";
    case RadioOptions::Timing::Split: return "split";
    }
    return "?";
}

}  // namespace tolvan::sim
