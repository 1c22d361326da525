/*
 * Builds SBEP frames, runs one exchange with the radio (transmit, wait for the echo, read the
 * acknowledgement, then the reply), retries failed exchanges and parses received frames. Bytes
 * that arrive with the acknowledgement are kept in a per-thread receive buffer described by
 * burstBuffer, burstIndex and burstCount. readBurst fills that buffer, replyFollows tells whether
 * a reply came along, and SBEPReply's Source hands out a frame first from the buffer, then from
 * the port. send, query and request add to the shared attempts field and call themselves again
 * after a CommunicationError until kMaxAttempts is reached. Within an exchange transmit must come
 * before awaitAcknowledge, because transmit resets the flags that awaitAcknowledge and the retry
 * logic read.
 */
#include "protocol/sbep_message.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/line_trace.h"

namespace tolvan {

thread_local unsigned char burstBuffer[kBurstBufferSize] = {};
// readBurst sets this to the index it was asked to wait for; fromBurst, replyFollows and the burst
// accessors all count from it, and a burst reply is read from burstIndex + 1.
thread_local int burstIndex = 0;
thread_local int burstCount = 0;

namespace {

// Allocates a body exactly frameLength(opcode, n) long and lets buildFrame fill it; the pointer
// goes to the ProtocolMessage constructor.
ByteVectorBody* frameBody(int opcode, const unsigned char* data, int n)
{
    auto* body = new ByteVectorBody(frameLength(opcode, n));
    buildFrame(body->bytes.get(), opcode, data, n);
    return body;
}

ByteVectorBody* copiedFrameBody(const unsigned char* frame)
{
    // The length comes from the frame's own header, so frame must point at a complete frame at
    // least that long.
    const int length = frameTotalLength(frame);
    // A two-byte size of 0 makes the frame shorter than its own header: the
    // copy could not be read back without running past it.
    if (length < frameHeaderLength(frame, 1))
        throw BadMessage();
    // Only frames that carry a checksum are verified before copying; a frame without one is copied
    // as it is.
    if (frameHasChecksum(frame) && !hasValidChecksum(frame))
        throw BadMessage();
    auto* body = new ByteVectorBody(length);
    std::memcpy(body->bytes.get(), frame, static_cast<std::size_t>(length));
    return body;
}

void traceRetry(const Exception& e, std::uint32_t attempt)
{
    // attempt is the count already used, so the trace numbers the coming transmission: after
    // attempt 1 fails it reads "retry 2 after ...".
    if (LineTrace* t = lineTrace())
        t->event("retry " + std::to_string(attempt + 1) + " after " + errorClassName(e.code) + " ("
                 + std::to_string(e.code) + ")");
}

// Right after the echo only acknowledgement or refusal is accepted; any other opcode there is
// BadReply from readFrame.
const int kAckOpcodes[] = {kOpAck, kOpNak};

}  // namespace

// ---- frames -------------------------------------------------------------

SBEPMessage::SBEPMessage(int opcode, const unsigned char* data, int n) : ProtocolMessage(frameBody(opcode, data, n)) {}

// The byte's address serves as a one-byte payload; it only has to live for the call, because
// buildFrame writes it into the new body.
SBEPMessage::SBEPMessage(int opcode, unsigned char dataByte) : ProtocolMessage(frameBody(opcode, &dataByte, 1)) {}

// copiedFrameBody throws BadMessage before any object exists when the frame is too short or its
// checksum fails.
SBEPMessage::SBEPMessage(const unsigned char* frameBytes) : ProtocolMessage(copiedFrameBody(frameBytes)) {}

// ---- one exchange -------------------------------------------------------

unsigned SBEPMessage::transmit(CommunicationInterface& port, Transmit how, TickTimer& timer)
{
    // The hook runs before any byte is sent, so a throw from it leaves the line untouched and the
    // flags of the previous attempt as they were.
    if (beforeTransmit && *beforeTransmit)
        (*beforeTransmit)();
    // Reset on every attempt: after a failure send reads these three to choose its waits, and they
    // must describe this attempt only.
    replyMayFollow = false;
    nothingEchoed = false;
    acknowledgedNow = false;
    // Dropping stale input first keeps leftovers of an earlier exchange from being taken for this
    // frame's echo.
    port.purgeInput();
    if (how == Transmit::Plain)
        port.write(data(), static_cast<unsigned>(size()));
    else
        port.writeWithEchoTest(data(), static_cast<unsigned>(size()));
    // The timer starts once the frame is written; recoveryPause measures the echo window from
    // here.
    timer.restart();
    // The first echoed byte must come promptly; this time-out is outside recovery.
    try {
        // Returns the idle steps spent before the first byte arrived; the exchange methods hand
        // this to recoveryPause so the pause subtracts them.
        return port.waitForInput(1, kEchoIdleLimit);
    } catch (const TimeoutOnReceive&) {
        // Recorded for send: a frame that drew no echo may still echo late, which lineStirs checks
        // before a retry.
        nothingEchoed = true;
        throw;
    }
}

void SBEPMessage::awaitAcknowledge(CommunicationInterface& port)
{
    // The echo is in: whatever goes wrong now, a reply may still be coming...
    replyMayFollow = true;
    try {
        // A burst read: with echoLength set to the frame's size, readBurst waits until the byte
        // after the echo is in and the acknowledgement is parsed from there; bytes past it stay in
        // burstBuffer for replyFollows and fromBurst.
        SBEPReply ack(port, kAckOpcodes, 2, kAckIdleLimit, size());
        if (ack.opcode() != kOpAck) {
            // ...except after a refusal: a radio that did not acknowledge does not answer.
            replyMayFollow = false;
            throw MessageNotAcknowledged();
        }
        // Stamped for awaitLateReplyHorizon, which waits out lateReplyMs counted from this tick
        // before a retry.
        acknowledgedAt = tickSource().ticks();
        acknowledgedNow = true;
        acknowledged();
    } catch (const TimeoutOnReceive&) {
        // ...or after silence: nothing at all followed the echo.
        replyMayFollow = false;
        throw;
    }
}

void SBEPMessage::recoveryPause(TickTimer& timer, unsigned waited)
{
    // Waits whatever is left of kEchoIdleLimit periods: with waited 3 it waits 7 more. The signed
    // casts make a waited above 10 give a negative count instead of a huge unsigned one.
    timer.waitPeriods(static_cast<std::int32_t>(kEchoIdleLimit) - static_cast<std::int32_t>(waited));
}

void SBEPMessage::receiveBurstReply(CommunicationInterface& port)
{
    // Read to its end so that nothing of it is left to arrive later, but not
    // examined: whatever it was, the exchange is complete.
    try {
        // Only a refusal to a request with unsupportedFails passes; the catch order makes every
        // other Exception from the read disappear.
        SBEPReply reply = SBEPReply::fromBurst(port, kReplyIdleLimit);
        if (unsupportedFails && reply.opcode() == kOpUnsupported)
            throw UnsupportedMessage();
    } catch (const UnsupportedMessage&) {
        throw;
    } catch (const Exception&) {
    }
}

void SBEPMessage::awaitQuietLine(CommunicationInterface& port, double seconds)
{
    // The quiet period is converted to character times. Each round empties the input and waits for
    // one byte; a full limit of silence ends the wait, and after kMaxQuietRounds rounds with
    // traffic the method returns anyway.
    const unsigned limit = static_cast<unsigned>(port.charactersIn(seconds));
    if (LineTrace* t = lineTrace())
        t->event("waiting for a quiet line before the retry");
    for (int round = 0; round < kMaxQuietRounds; ++round) {
        port.purgeInput();
        try {
            port.waitForInput(1, limit);
        } catch (const TimeoutOnReceive&) {
            return;
        }
    }
}

void SBEPMessage::awaitLateReplyHorizon(CommunicationInterface& port)
{
    // Ticks are unsigned, so this difference stays right even when the tick counter wraps between
    // acknowledgement and now.
    const std::uint32_t since = tickSource().ticks() - acknowledgedAt;
    if (since < lateReplyMs) {
        if (LineTrace* t = lineTrace())
            t->event("waiting until a late reply can no longer come");
        tickSource().sleepTicks(lateReplyMs - since);
    }
    // Whatever arrived meanwhile is discarded so it cannot reach the next exchange.
    port.purgeInput();
}

bool SBEPMessage::lineStirs(CommunicationInterface& port)
{
    try {
        // A false return means nothing came within kLateEchoIdleLimit character times.
        port.waitForInput(1, kLateEchoIdleLimit);
        return true;
    } catch (const TimeoutOnReceive&) {
        return false;
    }
}

void SBEPMessage::sendOnce(CommunicationInterface& port)
{
    TickTimer timer(port.characterTime());
    const unsigned waited = transmit(port, Transmit::Plain, timer);
    // Only failures after the echo get the recovery pause; a missing echo propagates straight out
    // of transmit.
    try {
        awaitAcknowledge(port);
        // When the acknowledgement arrived with more bytes behind it in the same read, the reply
        // is parsed from the buffer; otherwise it is read from the port.
        if (replyFollows())
            receiveBurstReply(port);
        else
            receiveReply(port);
    } catch (...) {
        recoveryPause(timer, waited);
        throw;
    }
}

void SBEPMessage::queryOnce(CommunicationInterface& port, unsigned char* buffer)
{
    TickTimer timer(port.characterTime());
    // Like sendOnce but written with an echo test, and the reply's bytes go into buffer.
    const unsigned waited = transmit(port, Transmit::EchoTest, timer);
    try {
        awaitAcknowledge(port);
        if (replyFollows())
            receiveBurstReplyData(port, buffer);
        else
            receiveReplyData(port, buffer);
    } catch (...) {
        recoveryPause(timer, waited);
        throw;
    }
}

void SBEPMessage::requestOnce(CommunicationInterface& port, void* context, int selector)
{
    TickTimer timer(port.characterTime());
    const unsigned waited = transmit(port, Transmit::EchoTest, timer);
    try {
        awaitAcknowledge(port);
        receiveReplyFor(port, context, selector);
    } catch (const BadReply&) {
        recoveryPause(timer, waited);
        throw;
    }
}

// ---- retries ------------------------------------------------------------

void SBEPMessage::send(CommunicationInterface& port)
{
    // attempts is a member, not a local: each recursive retry adds to it, so one message allows
    // kMaxAttempts transmissions in total across the recursion.
    ++attempts;
    try {
        sendOnce(port);
    } catch (const UnsupportedMessage&) {
        throw;
    } catch (const CommunicationError& e) {
        // With noRetry set to 1 a communication failure ends the call quietly after the first
        // transmission.
        if (noRetry == 1)
            return;
        // With kMaxAttempts 4, the fourth failure reaches the caller.
        if (attempts >= kMaxAttempts)
            throw;
        traceRetry(e, attempts);
        // A stop asked for meanwhile ends the frame here, not after a quiet wait.
        if (beforeTransmit && *beforeTransmit)
            (*beforeTransmit)();
        // A late reply is possible only when this attempt was acknowledged and its reply had not
        // been read whole.
        bool lateReplyPossible = replyMayFollow && acknowledgedNow;
        // The short look at the line is taken only for requests with a quiet period and only when
        // no echo came at all.
        const bool lateEcho = quietSecondsBeforeRetry > 0.0 && nothingEchoed && lineStirs(port);
        if (lateEcho) {
            // A peer that echoes late may well have taken the frame and acted on it.
            acknowledgedAt = tickSource().ticks();
            lateReplyPossible = true;
            acknowledged();
        }
        // Waits only when something may still arrive: for example a write acknowledged and then
        // timed out waits first for a quiet line and then for the late-reply horizon.
        if (quietSecondsBeforeRetry > 0.0 && (replyMayFollow || lateEcho))
            awaitQuietLine(port, quietSecondsBeforeRetry);
        if (lateReplyMs > 0 && lateReplyPossible)
            awaitLateReplyHorizon(port);
        // Retries by recursion; attempts bounds the depth.
        send(port);
    }
}

void SBEPMessage::query(CommunicationInterface& port, unsigned char* buffer)
{
    ++attempts;
    try {
        queryOnce(port, buffer);
    } catch (const UnsupportedMessage&) {
        throw;
    } catch (const CommunicationError& e) {
        // Queries and requests retry under the same limit as send but without its quiet and
        // late-reply waits.
        if (attempts >= kMaxAttempts)
            throw;
        traceRetry(e, attempts);
        query(port, buffer);
    }
}

void SBEPMessage::request(CommunicationInterface& port, void* context, int selector)
{
    ++attempts;
    try {
        requestOnce(port, context, selector);
    } catch (const UnsupportedMessage&) {
        throw;
    } catch (const CommunicationError& e) {
        if (attempts >= kMaxAttempts)
            throw;
        traceRetry(e, attempts);
        request(port, context, selector);
    }
}

// ---- default reply handling ---------------------------------------------

void SBEPMessage::receiveReply(CommunicationInterface& port)
{
    try {
        // Expected kOpUnsupported: readFrame rejects only a nak here, so a refusal comes back as a
        // reply and is turned into UnsupportedMessage below.
        SBEPReply reply(port, kOpUnsupported, kReplyIdleLimit);
        if (reply.opcode() == kOpUnsupported)
            throw UnsupportedMessage();
    } catch (const UnsupportedMessage&) {
        // Only requests with unsupportedFails see the refusal; for the others it counts as an
        // answer.
        if (unsupportedFails)
            throw;
    } catch (const Exception&) {
        // Consumes the reply; never fails.
    }
}

void SBEPMessage::receiveReplyData(CommunicationInterface& port, unsigned char* buffer)
{
    if (queryReplyMinimum > 0) {
        // The caller needs the reply's bytes: a missing or short one must fail,
        // not leave the buffer as it was.
        SBEPReply reply(port, kOpUnsupported, kReplyIdleLimit, buffer);
        if (reply.opcode() == kOpUnsupported)
            throw UnsupportedMessage();
        if (reply.size() < queryReplyMinimum)
            throw BadReply();
        return;
    }
    try {
        // Without a minimum a silent radio leaves buffer untouched; errors other than a time-out
        // still propagate.
        SBEPReply reply(port, kOpUnsupported, kReplyIdleLimit, buffer);
        if (reply.opcode() == kOpUnsupported)
            throw UnsupportedMessage();
    } catch (const TimeoutOnReceive&) {
    }
}

void SBEPMessage::receiveBurstReplyData(CommunicationInterface& port, unsigned char* buffer)
{
    SBEPReply reply = SBEPReply::fromBurst(port, kReplyIdleLimit);
    if (reply.opcode() == kOpUnsupported)
        throw UnsupportedMessage();
    if (reply.size() < queryReplyMinimum)
        throw BadReply();
    // Copies the frame from its first byte, header included, capped at kQueryCopyLimit: a 60-byte
    // frame copies 45.
    std::memcpy(buffer, reply.data(), static_cast<std::size_t>(std::min(reply.size(), kQueryCopyLimit)));
}

void SBEPMessage::receiveReplyFor(CommunicationInterface& port, void*, int)
{
    try {
        // The default ignores context and selector: it reads and drops any reply, and a silent
        // radio is no error.
        SBEPReply reply(port, kOpUnsupported, kReplyIdleLimit);
        if (reply.opcode() == kOpUnsupported)
            throw UnsupportedMessage();
    } catch (const TimeoutOnReceive&) {
    }
}

// By default no failed write is recovered, and the caller receives the BadWrite.
bool SBEPMessage::recoverFailedWrite(const BadWrite&, CommunicationInterface&) { return false; }

// ---- replies ------------------------------------------------------------

SBEPMessage& emptyMessage()
{
    // Built through the ordinary constructor, then its body is swapped for a zero-length one once
    // per thread by the initialising lambda, so every reply starts with size 0 and opcode -1.
    static thread_local SBEPMessage empty(0, nullptr, 0);
    static thread_local bool emptied = [] {
        empty.assign(new ByteVectorBody(0));
        return true;
    }();
    (void)emptied;
    return empty;
}

// Bytes of one frame: first those already in the receive buffer, then the port.
struct SBEPReply::Source {
    CommunicationInterface& port;
    // pos to end is the part of burstBuffer still to hand out; with both 0 every byte comes from
    // the port.
    int pos = 0;
    int end = 0;

    unsigned char byte(unsigned idle)
    {
        if (pos < end)
            return burstBuffer[pos++];
        return readByte(port, idle);
    }

    void bytes(unsigned char* dest, int k, unsigned idle)
    {
        // std::max guards a pos beyond end. With two buffered bytes left and k 5, two come from
        // the buffer and three from the port.
        const int fromBuffer = std::min(k, std::max(end - pos, 0));
        if (fromBuffer > 0) {
            std::memcpy(dest, burstBuffer + pos, static_cast<std::size_t>(fromBuffer));
            pos += fromBuffer;
        }
        readBytes(port, dest + fromBuffer, k - fromBuffer, idle);
    }

    unsigned size(unsigned idle)
    {
        unsigned char two[2];
        bytes(two, 2, idle);
        // The two bytes are joined by joinBytes into the extended size.
        return joinBytes(two[0], two[1]);
    }
};

// Every reply starts as a copy of the thread's empty message, so readFrame always has a body to
// replace through assign.
SBEPReply::SBEPReply() : SBEPMessage(emptyMessage()) {}

SBEPReply::SBEPReply(CommunicationInterface& port, unsigned idleLimit) : SBEPReply()
{
    Source source{port};
    readFrame(source, Check::None, 0, nullptr, 0, idleLimit);
}

SBEPReply::SBEPReply(CommunicationInterface& port, int expectedOpcode, unsigned idleLimit) : SBEPReply()
{
    Source source{port};
    readFrame(source, Check::Expected, expectedOpcode, nullptr, 0, idleLimit);
}

SBEPReply::SBEPReply(CommunicationInterface& port, int expectedOpcode, unsigned idleLimit, unsigned char* buffer)
    : SBEPReply(port, expectedOpcode, idleLimit)
{
    // Copies at most 24 frame bytes, header included; a shorter frame copies only its own size.
    std::memcpy(buffer, data(), static_cast<std::size_t>(std::min(size(), 24)));
}

SBEPReply::SBEPReply(CommunicationInterface& port, const int* opcodeList, int listLength, unsigned idleLimit)
    : SBEPReply()
{
    Source source{port};
    readFrame(source, Check::List, 0, opcodeList, listLength, idleLimit);
}

SBEPReply::SBEPReply(CommunicationInterface& port, const int* opcodeList, int listLength, unsigned idleLimit,
                     int echoLength)
    : SBEPReply()
{
    // Resetting burstCount first keeps bytes of an earlier exchange from counting as part of this
    // burst.
    clearBurst();
    readBurst(port, idleLimit, echoLength);
    // Parsing starts at echoLength, past the echoed copy of the frame.
    Source source{port, echoLength, burstCount};
    readFrame(source, Check::List, 0, opcodeList, listLength, idleLimit);
}

SBEPReply SBEPReply::fromBurst(CommunicationInterface& port, unsigned idleLimit)
{
    SBEPReply reply;
    // The reply starts right after the byte at burstIndex; bytes beyond burstCount come from the
    // port.
    Source source{port, burstIndex + 1, burstCount};
    reply.readFrame(source, Check::None, 0, nullptr, 0, idleLimit);
    return reply;
}

void SBEPReply::readFrame(Source& source, Check check, int expected, const int* list, int listLength,
                          unsigned idleLimit)
{
    // The high nibble of the first byte is the opcode and the low nibble the size; an opcode
    // nibble of 0xF means the opcode is the next byte. A first byte 0x23 gives opcode 2 and size
    // 3.
    const unsigned char first = source.byte(idleLimit);
    int op = first >> 4;
    if (op == 0xF)
        op = source.byte(idleLimit);
    // Check::Expected rejects only a nak or unsupported opcode that differs from expected; any
    // other opcode passes.
    if (check == Check::Expected && op != expected && (op == kOpNak || op == kOpUnsupported))
        throw BadReply();
    if (check == Check::List && !containsOpcode(op, list, listLength))
        throw BadReply();
    readReplyBody(source, op, first & 0x0F, idleLimit);
}

void SBEPReply::readReplyBody(Source& source, int op, int sizeNibble, unsigned idleLimit)
{
    int size = sizeNibble;
    if (sizeNibble == 0xF) {
        size = static_cast<int>(source.size(idleLimit));
        // A two-byte size of 0 announces no checksum: never a frame the radio sends.
        if (size == 0)
            throw BadReply();
    }
    // size counts the data bytes plus the checksum: a size of 4 gives n = 3 data bytes.
    const int n = size > 0 ? size - 1 : 0;
    if (size == 1 && op <= 14) {
        // A checksum without data on a short opcode cannot be rebuilt as a frame.
        unsigned char lone = 0;
        source.bytes(&lone, 1, idleLimit);
        throw BadReply();
    }
    // The frame is rebuilt with writeHeader for op and n, and the size bytes of data and checksum
    // are read straight after the header length h.
    auto* frame = new ByteVectorBody(frameLength(op, n));
    assign(frame);
    unsigned char* bytes = frame->bytes.get();
    const int h = writeHeader(bytes, op, n);
    source.bytes(bytes + h, size, idleLimit);
    // The last byte is checked against the checksum of the rebuilt frame; a frame of one byte or
    // less is not checked.
    verifyChecksum(bytes, h + size);
}

// An empty reply reports -1, which equals no opcode in any list here.
int SBEPReply::opcode() { return size() > 0 ? frameOpcode(data()) : -1; }

int SBEPReply::replyDataLength() { return frameDataLength(data()); }

unsigned char* SBEPReply::replyData() { return data() + frameDataOffset(data()); }

void SBEPReply::copyReplyData(unsigned char* dest)
{
    // dest must hold replyDataLength bytes; the length is not capped here.
    std::memcpy(dest, replyData(), static_cast<std::size_t>(replyDataLength()));
}

// ---- port readers -------------------------------------------------------

unsigned char readByte(CommunicationInterface& port, unsigned idleLimit)
{
    unsigned char b = 0;
    readBytes(port, &b, 1, idleLimit);
    return b;
}

unsigned readSize(CommunicationInterface& port, unsigned idleLimit)
{
    unsigned char two[2];
    readBytes(port, two, 2, idleLimit);
    return joinBytes(two[0], two[1]);
}

void readBytes(CommunicationInterface& port, unsigned char* dest, int k, unsigned idleLimit)
{
    // Loops because a read may return fewer bytes than were waited for; each pass waits for the
    // remainder, and waitForInput throws on an idle time-out.
    int got = 0;
    while (got < k) {
        port.waitForInput(static_cast<unsigned>(k - got), idleLimit);
        const int n = port.read(dest + got, k - got);
        if (n <= 0)
            throw TimeoutOnReceive();  // queued bytes that cannot be read: the line is gone
        got += n;
    }
}

void verifyChecksum(const unsigned char* frame, int k)
{
    // k is the frame's length with its checksum last.
    if (k <= 1)
        return;
    if (frame[k - 1] != checksum(frame))
        throw BadReply();
}

bool containsOpcode(int opcode, const int* list, int count)
{
    for (int i = 0; i < count; ++i)
        if (list[i] == opcode)
            return true;
    return false;
}

// ---- receive buffer -----------------------------------------------------

void clearBurst()
{
    std::memset(burstBuffer, 0, 50);
    // With burstCount 0, replyFollows stays false until the next readBurst.
    burstCount = 0;
}

unsigned char readBurst(CommunicationInterface& port, unsigned idleLimit, int index)
{
    // An index outside the buffer is BadReply before anything is read. The first read takes
    // whatever is queued; with index 7 and 5 bytes in it, the loop reads on until at least 8 bytes
    // are held.
    if (index < 0 || index >= kBurstBufferSize)
        throw BadReply();
    port.waitForInput(1, idleLimit);
    burstCount = std::max(port.read(burstBuffer, kBurstBufferSize), 0);
    // A line that delivers byte by byte: keep reading until the byte at index is here.
    while (burstCount <= index) {
        port.waitForInput(1, idleLimit);
        unsigned char more[kBurstBufferSize];
        // Each later read asks only for the room left, so burstCount never exceeds
        // kBurstBufferSize.
        const int n = port.read(more, kBurstBufferSize - burstCount);
        if (n <= 0)
            throw TimeoutOnReceive();
        std::memcpy(burstBuffer + burstCount, more, static_cast<std::size_t>(n));
        burstCount += n;
    }
    burstIndex = index;
    return burstBuffer[index];
}

// True when at least one byte was received past the one at burstIndex.
bool replyFollows() { return burstCount > burstIndex + 1; }

// The byte two past burstIndex is compared only when it was actually received.
bool burstUnsupported() { return burstCount > burstIndex + 2 && burstBuffer[burstIndex + 2] == kOpUnsupported; }

unsigned char burstByte() { return burstBuffer[burstIndex + 4]; }

// burstLong takes burstWord as its high 16 bits and the next two bytes as its low 16.
unsigned burstWord() { return joinBytes(burstBuffer[burstIndex + 4], burstBuffer[burstIndex + 5]); }

std::uint32_t burstLong()
{
    return (static_cast<std::uint32_t>(burstWord()) << 16) | joinBytes(burstBuffer[burstIndex + 6], burstBuffer[burstIndex + 7]);
}

void copyBurstReply(unsigned char* dest)
{
    for (int i = burstIndex + 1; i < 50; ++i)
        *dest++ = burstBuffer[i];
}

}  // namespace tolvan
