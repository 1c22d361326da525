// tolvan tempcomp read, tolvan tempcomp write HEX.

#include <cctype>

#include "cli/fleet_texts.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "service/texts.h"

namespace tolvan::cli {

namespace {

// On each radio, a failed identifyIfAsked is returned before any read. After a successful read,
// the value is formatted with tempCompText, kept in c.value and reported as status.
int tempCompRead(Session& s)
{
    s.recordAs("tempcomp-read");
    return s.onRadios(
        [](RadioContext& c) {
            if (const FlowResult id = Session::identifyIfAsked(c); !id.ok())
                return id;
            RecordedFlows flows(*c.reporter, c.connection(), c.history);
            flows.flows().setStopRequest(c.stop);
            c.reporter->phase(kPhaseRead);
            radioStorage storage;
            const FlowResult r = flows.readTempComp(storage);
            if (r.ok()) {
                c.value = CommandFlows::tempCompText(storage.getTempCompValue());
                c.reporter->status(c.value);
            }
            return r;
        },
        0);
}

int tempCompWrite(Session& s)
{
    const std::string text = s.args()[0];
    // Several radios: a bad value is refused before any radio is asked for its serial number.
    if (s.several() || s.opt().json) {
        // Empty text keeps hex true, but it still fails the length check.
        bool hex = true;
        for (const char ch : text)
            hex = hex && std::isxdigit(static_cast<unsigned char>(ch));
        // Length is checked before digits, so "12G" gets the length message. "0012ABCG" is eight
        // characters long and gets the digits message.
        if (text.size() != 8)
            return refuse(texts::kTempCompLength, s.commandName());
        if (!hex)
            return refuse(texts::kTempCompDigits, s.commandName());
    }
    // With one radio and no --json, no check runs here: the text goes to writeTempComp unchanged.
    s.recordAs("tempcomp-write");
    return s.onRadios(
        [text](RadioContext& c) {
            if (const FlowResult id = Session::identifyIfAsked(c); !id.ok())
                return id;
            RecordedFlows flows(*c.reporter, c.connection(), c.history);
            flows.flows().setStopRequest(c.stop);
            c.reporter->phase(kPhaseWrite);
            // The text is captured by value, so every radio is sent the same string.
            return flows.writeTempComp(text);
        },
        0);
}

}  // namespace

std::vector<VerbInfo> tempCompVerbs()
{
    // The "tempcomp" family entry gets no run function. It reuses the read example.
    VerbInfo family{"tempcomp", "", 0, 0, {}, kTempCompSummary, kTempCompReadExample};
    VerbInfo read{"tempcomp read", "", 0, 0, {}, kTempCompReadSummary, kTempCompReadExample};
    read.run = tempCompRead;
    read.radio = true;
    VerbInfo write{"tempcomp write", "HEX", 1, 1, {Complete::Nothing}, kTempCompWriteSummary, kTempCompWriteExample};
    write.run = tempCompWrite;
    write.radio = true;
    return {family, read, write};
}

}  // namespace tolvan::cli
