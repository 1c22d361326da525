// tolvan serial read, tolvan serial write TEXT.

#include "cli/fleet_texts.h"
#include "cli/host_texts.h"
#include "cli/serial_text.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"
#include "service/texts.h"

namespace tolvan::cli {

namespace {

// Records the run as "serial-read". On each radio it builds recorded flows with the stop request
// wired in and enters the read phase. The serial goes into the context only when the read
// succeeded, and the flow result is returned either way.
int serialRead(Session& s)
{
    s.recordAs("serial-read");
    return s.onRadios(
        [](RadioContext& c) {
            RecordedFlows flows(*c.reporter, c.connection(), c.history);
            flows.flows().setStopRequest(c.stop);
            c.reporter->phase(kPhaseRead);
            std::string serial;
            const FlowResult r = flows.readSerialNumber(&serial);
            if (r.ok())
                c.setSerial(serial);
            return r;
        },
        0, false);
}

int serialWrite(Session& s)
{
    // The single-radio rule is checked before the text is converted or anything is recorded.
    if (s.several())
        return usageError(formatted(kOneRadioOnly, "serial write"));
    // The radio stores Latin-1, one byte per character; the flow counts bytes.
    const Latin1Text latin1 = utf8ToLatin1(s.args()[0]);
    // Both conversion failures are refused before any radio is contacted. An OutsideLatin1 refusal
    // quotes the offending character.
    if (latin1.status == Latin1Text::Status::NotUtf8)
        return refuse(kSerialNotUtf8, s.commandName());
    if (latin1.status == Latin1Text::Status::OutsideLatin1)
        return refuse(formatted(kSerialNotLatin1, latin1.offending), s.commandName());
    const std::string bytes = latin1.bytes;
    s.recordAs("serial-write");
    // The lambda captures the converted bytes by value, and each radio's run writes exactly those
    // bytes.
    return s.onRadios(
        [bytes](RadioContext& c) {
            RecordedFlows flows(*c.reporter, c.connection(), c.history);
            flows.flows().setStopRequest(c.stop);
            c.reporter->phase(kPhaseWrite);
            return flows.writeSerialNumber(bytes);
        },
        0, false);
}

}  // namespace

std::vector<VerbInfo> serialVerbs()
{
    // The "serial" family entry gets no run function. It reuses the read example.
    VerbInfo family{"serial", "", 0, 0, {}, kSerialSummary, kSerialReadExample};
    VerbInfo read{"serial read", "", 0, 0, {}, kSerialReadSummary, kSerialReadExample};
    read.run = serialRead;
    read.radio = true;
    VerbInfo write{"serial write", "TEXT", 1, 1, {Complete::Nothing}, kSerialWriteSummary, kSerialWriteExample};
    write.run = serialWrite;
    write.radio = true;
    return {family, read, write};
}

}  // namespace tolvan::cli
