/*
 * Defines the concrete SBEP requests: memory writes and reads, fixed commands, and softpot reads,
 * writes and auto-tune, each building its payload and adding its own reply handling over
 * SBEPMessage's exchange and retry logic. Memory writes read the address a reply names and,
 * through pending and earlierWrites or a book, tell their own failure from an earlier write's.
 * Softpot requests check the reply's id, clear a flag in the radioStorage passed as context on
 * refusal, and keep the value the reply carries. Requests that must be carried out set
 * unsupportedFails; memory requests set quietSecondsBeforeRetry and writes also lateReplyMs, so
 * send waits out stray replies before a retry.
 */
#include "protocol/sbep_requests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "service/radio_storage.h"

namespace tolvan {

namespace {

const int kWriteReplyOpcodes[] = {kOpWriteFailed, kOpWriteReply};
const int kSoftpotReplyOpcodes[] = {kOpSoftpotReply, kOpUnsupported};
const int kReadReplyOpcodes[] = {kOpMemoryReadReply, kOpUnsupported};
// A reply naming this address, or 0, is accepted without confirming the write: examineReply then
// makes this request the pending one.
constexpr std::uint32_t kNoWrite = 0xFFFFFF;

// The payload is a 3-byte big-endian address followed by n source bytes: address 0x012345 with n 2
// gives 5 bytes.
std::vector<unsigned char> withAddress(int address, const unsigned char* source, int n)
{
    std::vector<unsigned char> data(static_cast<std::size_t>(n) + 3);
    packBigEndian(address, data.data(), 3);
    if (n > 0)
        std::memcpy(data.data() + 3, source, static_cast<std::size_t>(n));
    return data;
}

// Sizes the frame from the vector, so payloads built here need no separate length.
ByteVectorBody* built(int opcode, const std::vector<unsigned char>& data)
{
    const int n = static_cast<int>(data.size());
    auto* body = new ByteVectorBody(frameLength(opcode, n));
    buildFrame(body->bytes.get(), opcode, data.data(), n);
    return body;
}

// context is cast without any check; a null context makes the two flag helpers do nothing.
radioStorage* asStorage(void* context) { return static_cast<radioStorage*>(context); }

void clearFlagOf(void* context, int selector)
{
    if (radioStorage* s = asStorage(context))
        s->clearFlag(static_cast<unsigned>(selector));
}

void setFlagOf(void* context, int selector)
{
    if (radioStorage* s = asStorage(context))
        s->setFlag(static_cast<unsigned>(selector));
}

// A softpot reply answers the request's own id with 0x8A; 0x86 clears the
// selector's flag and fails, so no stale value is ever taken for a read.
void checkSoftpotReply(SBEPReply& reply, int id, void* context, int selector)
{
    if (reply.opcode() == kOpUnsupported) {
        clearFlagOf(context, selector);
        throw UnsupportedMessage();
    }
    if (reply.opcode() != kOpSoftpotReply || reply.replyDataLength() < 1 || reply.replyData()[0] != id)
        throw BadReply();
}

void takeLaterValue(SBEPReply& reply, std::int32_t& value, std::int32_t& valueLength)
{
    // Value bytes follow the id byte: a reply with 3 data bytes gives valueLength 2 and a 2-byte
    // big-endian value.
    valueLength = reply.replyDataLength() - 1;
    value = static_cast<std::int32_t>(unpackBigEndian(reply.replyData() + 1, valueLength));
}

// A reply in the acknowledgement's burst carries 2 value bytes for
// selector 2, 4 for selector 20, else 1.
std::int32_t takeBurstValue(SBEPReply& reply, int valueBytes)
{
    // Too few bytes for the selector's width is BadReply, never a partial value.
    if (reply.replyDataLength() - 1 < valueBytes)
        throw BadReply();
    return static_cast<std::int32_t>(unpackBigEndian(reply.replyData() + 1, valueBytes));
}

int softpotBurstBytes(int selector) { return selector == 2 ? 2 : selector == 20 ? 4 : 1; }

}  // namespace

// ---- memory write -------------------------------------------------------

SBEPWriteRequest::SBEPWriteRequest(const unsigned char* source, int address, int n)
    : SBEPMessage(built(kOpMemoryWrite, withAddress(address, source, n)))
{
    // A late failure reply of this frame must not be taken for the answer to a later one.
    quietSecondsBeforeRetry = kReplySeconds;
    // A retry waits until kLateReplyMs after the acknowledgement has passed, so a late reply to
    // this attempt cannot reach the next.
    lateReplyMs = kLateReplyMs;
}

// Reads the 3 address bytes back from the frame's own payload.
int SBEPWriteRequest::address() { return static_cast<int>(unpackBigEndian(data() + frameDataOffset(data()), 3)); }

void SBEPWriteRequest::receiveReply(CommunicationInterface& port)
{
    // Cleared first so a failing read leaves neither value from an earlier attempt.
    named.reset();
    refused.reset();
    const int limit = port.charactersIn(kReplySeconds);
    // The first byte may take up to kReplySeconds to start, converted to character times.
    port.waitForInput(1, static_cast<unsigned>(limit));
    // echoLength 0 reads a fresh burst and parses the reply from its first byte.
    SBEPReply reply(port, kWriteReplyOpcodes, 2, static_cast<unsigned>(limit), 0);
    // A whole reply was read, so send need not wait for another before a retry.
    replyMayFollow = false;
    examineReply(reply);
}

void SBEPWriteRequest::receiveBurstReply(CommunicationInterface& port)
{
    named.reset();
    refused.reset();
    SBEPReply reply = SBEPReply::fromBurst(port, static_cast<unsigned>(port.charactersIn(kReplySeconds)));
    replyMayFollow = false;
    // fromBurst accepts any opcode, so the write reply set is checked here.
    if (!containsOpcode(reply.opcode(), kWriteReplyOpcodes, 2))
        throw BadReply();
    examineReply(reply);
}

void SBEPWriteRequest::acknowledged()
{
    // With a book, acknowledgements and reply reports go there instead of into the pending logic.
    if (book)
        book->acknowledged(*this);
}

void SBEPWriteRequest::examineReply(SBEPReply& reply)
{
    // The first 3 data bytes name an address; a shorter reply is BadReply.
    if (reply.replyDataLength() < 3)
        throw BadReply();
    const std::uint32_t a = unpackBigEndian(reply.replyData(), 3);
    if (book) {
        book->reported(*this, reply.opcode() == kOpWriteFailed, a);
        return;
    }
    const std::uint32_t own = static_cast<std::uint32_t>(address());
    // earlier holds when the named address is not this write's but belongs to the pending write or
    // to one in earlierWrites.
    const bool earlier = a != own
        && ((pending && pending != this && a == static_cast<std::uint32_t>(pending->address()))
            || (earlierWrites && std::find(earlierWrites->begin(), earlierWrites->end(), a) != earlierWrites->end()));
    // This write at 0x100 with pending at 0x080: a failure naming 0x080 records refused and makes
    // this pending, while one naming 0x100 throws BadWrite(0x100) so the write is sent again.
    if (reply.opcode() == kOpWriteFailed) {
        // This write failed: send it again. An earlier one failed: this one
        // went through the exchange but is not confirmed; the caller rewrites
        // the other.
        if (!earlier)
            throw BadWrite(static_cast<int>(a));
        refused = a;
        pending = this;
        return;
    }
    // A success naming this address confirms it; an address none of the cases explains is
    // BadReply.
    if (a == own)
        pending = nullptr;
    else if (a == kNoWrite || a == 0 || earlier)
        pending = this;
    else
        throw BadReply();
    named = a;
}

bool SBEPWriteRequest::recoverFailedWrite(const BadWrite& failure, CommunicationInterface& port)
{
    // Returns false when the failure is this write's own or nothing else is pending, leaving the
    // BadWrite to the caller.
    if (failure.address == address())
        return false;
    if (!pending)
        return false;
    // A failure naming a third address cannot be assigned to either write.
    if (failure.address != pending->address())
        throw BadReply();
    SBEPWriteRequest* resent = pending;
    // The pending write is resent with this one as its pending, and whatever that resend leaves
    // pending becomes this write's.
    resent->pending = this;
    resent->send(port);
    pending = resent->pending;
    return true;
}

// ---- fixed requests -----------------------------------------------------

SBEPResetRequest::SBEPResetRequest() : SBEPMessage(kOpReset, nullptr, 0) { noRetry = 1; }

SBEPRadioSerialNoRequest::SBEPRadioSerialNoRequest() : SBEPMessage(kOpQuery, static_cast<unsigned char>(1))
{
    // Requires kReplyLength frame bytes in the answer.
    queryReplyMinimum = kReplyLength;
}

SBEPRadioModelNoRequest::SBEPRadioModelNoRequest() : SBEPMessage(kOpQuery, static_cast<unsigned char>(0)) {}

SBEPWriteSerialNoRequest::SBEPWriteSerialNoRequest(const char* serial)
    : SBEPMessage(built(kOpSerialWrite, [serial] {
          // Eleven bytes: a zero byte, then the first 10 bytes of serial, which must hold at least
          // 10 readable bytes.
          std::vector<unsigned char> data(11, 0);
          std::memcpy(data.data() + 1, serial, 10);
          return data;
      }()))
{
    // A refusal counts as a failure, not as an answer to drop.
    unsupportedFails = true;
}

SBEPKeyUpRequest::SBEPKeyUpRequest() : SBEPMessage(kOpKey, static_cast<unsigned char>(1)) {}

SBEPDekeyRequest::SBEPDekeyRequest() : SBEPMessage(kOpKey, static_cast<unsigned char>(0)) {}

// kind 3 sets the top bit of the first byte; the channel follows as two big-endian bytes, so
// channel 300 with kind 3 gives 0x80 0x01 0x2C.
SBEPChannelRequest::SBEPChannelRequest(int channel, int kind)
    : SBEPMessage(built(kOpChannel, {static_cast<unsigned char>(kind == 3 ? 0x80 : 0x00),
                                     static_cast<unsigned char>((channel >> 8) & 0xFF),
                                     static_cast<unsigned char>(channel & 0xFF)}))
{
}

// Here kind2 equal to 3 sets bit 0x40 alongside kind1's 0x80.
SBEPChannelRequest::SBEPChannelRequest(int channel1, int kind1, int channel2, int kind2)
    : SBEPMessage(built(kOpChannel, {static_cast<unsigned char>((kind1 == 3 ? 0x80 : 0x00) | (kind2 == 3 ? 0x40 : 0x00)),
                                     static_cast<unsigned char>((channel1 >> 8) & 0xFF),
                                     static_cast<unsigned char>(channel1 & 0xFF),
                                     static_cast<unsigned char>((channel2 >> 8) & 0xFF),
                                     static_cast<unsigned char>(channel2 & 0xFF)}))
{
}

// Each argument is truncated to its low byte.
SBEPTestModeRequest::SBEPTestModeRequest(int a, int b, int c)
    : SBEPMessage(built(kOpTestMode, {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                      static_cast<unsigned char>(c)}))
{
}

// ---- memory read --------------------------------------------------------

SBEPReadRequest::SBEPReadRequest(unsigned char* dest, int address, int n)
    : SBEPMessage(built(kOpMemoryRead, [address, n] {
          // Payload: a length byte, then the 3-byte big-endian address.
          std::vector<unsigned char> data(4);
          data[0] = static_cast<unsigned char>(n);
          packBigEndian(address, data.data() + 1, 3);
          return data;
      }())),
      destination(dest)
{
    // Reads share the write's quiet period but set no lateReplyMs.
    quietSecondsBeforeRetry = SBEPWriteRequest::kReplySeconds;
}

// Reads the length byte back from the frame's payload.
int SBEPReadRequest::requestedLength() { return data()[frameDataOffset(data())]; }

void SBEPReadRequest::receiveReply(CommunicationInterface& port)
{
    // 0x86 is read whole like the data reply: the radio has answered, and
    // its refusal is final.
    SBEPReply reply(port, kReadReplyOpcodes, 2, kReplyIdleLimit);
    replyMayFollow = false;
    takeReply(reply);
}

void SBEPReadRequest::receiveBurstReply(CommunicationInterface& port)
{
    SBEPReply reply = SBEPReply::fromBurst(port, kReplyIdleLimit);
    replyMayFollow = false;
    takeReply(reply);
}

void SBEPReadRequest::takeReply(SBEPReply& reply)
{
    if (reply.opcode() == kOpUnsupported)
        throw UnsupportedMessage();
    // The data length must equal the requested one exactly; only then is destination written.
    if (reply.opcode() != kOpMemoryReadReply || reply.replyDataLength() != requestedLength())
        throw BadReply();
    reply.copyReplyData(destination);
}

// ---- softpots -----------------------------------------------------------

SBEPSoftpotRequest::SBEPSoftpotRequest(int id)
    : SBEPMessage(built(kOpSoftpot, {static_cast<unsigned char>(id), 0, 0}))
{
}

SBEPSoftpotRequest::SBEPSoftpotRequest(int id, int opcode, int n)
    : SBEPMessage(built(opcode, [id, n] {
          // At least one byte so the id always fits: n 3 gives the id and two zeros.
          std::vector<unsigned char> data(static_cast<std::size_t>(n > 0 ? n : 1), 0);
          data[0] = static_cast<unsigned char>(id);
          return data;
      }()))
{
}

SBEPSoftpotRequest::SBEPSoftpotRequest(int id, int sub, const unsigned char* bytes, int n)
    : SBEPMessage(built(kOpSoftpot, [id, sub, bytes, n] {
          // Payload: id, sub, then n caller bytes.
          std::vector<unsigned char> data(static_cast<std::size_t>(n) + 2);
          data[0] = static_cast<unsigned char>(id);
          data[1] = static_cast<unsigned char>(sub);
          if (n > 0)
              std::memcpy(data.data() + 2, bytes, static_cast<std::size_t>(n));
          return data;
      }()))
{
}

SBEPSoftpotRequest::SBEPSoftpotRequest(int id, int sub, std::int32_t value, int n)
    : SBEPMessage(built(kOpSoftpot, [id, sub, value, n] {
          std::vector<unsigned char> data(static_cast<std::size_t>(n) + 2);
          data[0] = static_cast<unsigned char>(id);
          data[1] = static_cast<unsigned char>(sub);
          // value is packed big-endian into n bytes after id and sub.
          packBigEndian(value, data.data() + 2, n);
          return data;
      }()))
{
}

// The id is the first payload byte.
int SBEPSoftpotRequest::softpotId() { return data()[frameDataOffset(data())]; }

SBEPSoftpotReadRequest::SBEPSoftpotReadRequest(int id) : SBEPSoftpotRequest(id) {}

void SBEPSoftpotReadRequest::requestOnce(CommunicationInterface& port, void* storage, int selector)
{
    TickTimer timer(port.characterTime());
    // Plain write. A burst reply is read at the selector's fixed width and sets the selector's
    // flag; a reply coming later goes through receiveReplyFor. Only BadReply gets the recovery
    // pause.
    const unsigned waited = transmit(port, Transmit::Plain, timer);
    try {
        awaitAcknowledge(port);
        if (replyFollows()) {
            SBEPReply reply = SBEPReply::fromBurst(port, kReplyIdleLimit);
            checkSoftpotReply(reply, softpotId(), storage, selector);
            // Reached only after checkSoftpotReply passed, so a refused read never sets the flag.
            setFlagOf(storage, selector);
            value = takeBurstValue(reply, softpotBurstBytes(selector));
        } else {
            receiveReplyFor(port, storage, selector);
        }
    } catch (const BadReply&) {
        recoveryPause(timer, waited);
        throw;
    }
}

void SBEPSoftpotReadRequest::receiveReplyFor(CommunicationInterface& port, void* storage, int selector)
{
    // echoLength 0: a fresh burst read, parsed from its first byte.
    SBEPReply reply(port, kSoftpotReplyOpcodes, 2, kReplyIdleLimit, 0);
    checkSoftpotReply(reply, softpotId(), storage, selector);
    takeLaterValue(reply, value, valueLength);
}

void SBEPSoftpotReadRequest::receiveReply(CommunicationInterface& port)
{
    SBEPReply reply(port, kSoftpotReplyOpcodes, 2, kReplyIdleLimit, 0);
    checkSoftpotReply(reply, softpotId(), nullptr, 0);
    takeLaterValue(reply, value, valueLength);
}

void SBEPSoftpotReadRequest::receiveBurstReply(CommunicationInterface& port)
{
    SBEPReply reply = SBEPReply::fromBurst(port, kReplyIdleLimit);
    checkSoftpotReply(reply, softpotId(), nullptr, 0);
    takeLaterValue(reply, value, valueLength);
}

void SBEPSoftpotReadRequest::copyValue(unsigned char* dest)
{
    // The value is 32 bits: a longer reply never writes past four bytes.
    packBigEndian(value, dest, std::clamp(valueLength, 0, 4));
}

SBEPSoftpotWriteRequest::SBEPSoftpotWriteRequest(int id, int sub, const unsigned char* bytes, int n)
    : SBEPSoftpotRequest(id, sub, bytes, n)
{
    // unsupportedFails makes the inherited receiveReply turn a refusal into UnsupportedMessage.
    unsupportedFails = true;
}

SBEPSoftpotWriteRequest::SBEPSoftpotWriteRequest(int id, int sub, std::int32_t v, int n)
    : SBEPSoftpotRequest(id, sub, v, n)
{
    unsupportedFails = true;
}

void SBEPSoftpotWriteRequest::receiveReply(CommunicationInterface& port) { SBEPMessage::receiveReply(port); }

// Built with kOpAutoTune as opcode and a 1-byte payload holding only the id.
SBEPAutoTuneRequest::SBEPAutoTuneRequest(int id) : SBEPSoftpotRequest(id, kOpAutoTune, 1) {}

void SBEPAutoTuneRequest::requestOnce(CommunicationInterface& port, void* storage, int selector)
{
    TickTimer timer(port.characterTime());
    const unsigned waited = transmit(port, Transmit::EchoTest, timer);
    try {
        awaitAcknowledge(port);
        if (replyFollows()) {
            SBEPReply reply = SBEPReply::fromBurst(port, kReplyIdleLimit);
            checkSoftpotReply(reply, softpotId(), storage, selector);
            // Selector 1 takes 2 value bytes, any other 1; for the others the value is also shown
            // through errorMsgHandler.
            value = takeBurstValue(reply, selector == 1 ? 2 : 1);
            if (selector != 1) {
                char text[32];
                std::snprintf(text, sizeof text, "Auto Softpot:%d", static_cast<int>(value));
                errorMsgHandler().show(text);
            }
        } else {
            receiveReplyFor(port, storage, selector);
        }
    } catch (const BadReply&) {
        recoveryPause(timer, waited);
        throw;
    }
}

void SBEPAutoTuneRequest::receiveReplyFor(CommunicationInterface& port, void* storage, int selector)
{
    // Unlike the other softpot readers, this one parses the reply byte by byte from the port, with
    // no burst read.
    SBEPReply reply(port, kSoftpotReplyOpcodes, 2, kReplyIdleLimit);
    checkSoftpotReply(reply, softpotId(), storage, selector);
    takeLaterValue(reply, value, valueLength);
}

void SBEPAutoTuneRequest::receiveReply(CommunicationInterface& port)
{
    SBEPReply reply(port, kSoftpotReplyOpcodes, 2, kReplyIdleLimit, 0);
    checkSoftpotReply(reply, softpotId(), nullptr, 0);
    takeLaterValue(reply, value, valueLength);
}

}  // namespace tolvan
