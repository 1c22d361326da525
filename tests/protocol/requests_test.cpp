/*
 * Tests each single request class against a ScriptedPort driven by a FakeClock. The fixture's
 * script() installs an onFrame handler that answers every transmitted frame with kAck and the next
 * scripted reply. The reply comes either in the same delivery or 20 ticks later. allDeliveries()
 * adds every way the port can chunk that burst. Each test then checks the request's result fields,
 * how many frames went out (port.sent), whether unread input remains (pendingBytes), and which
 * exception type was raised.
 */
#include <gtest/gtest.h>

#include "protocol/sbep_requests.h"
#include "scripted_port.h"
#include "service/radio_storage.h"

using namespace tolvan;
using namespace tolvan::testing;

namespace {

// Every way the line may hand over the acknowledgement and its reply.
std::vector<Delivery> allDeliveries(std::size_t burstLength)
{
    // Whole burst and byte-by-byte first, then a split at every inner offset; for burstLength 5
    // that is 2 + 4 = 6 deliveries. Callers pass one more than the reply's length.
    std::vector<Delivery> d{{Delivery::OnePiece, 0}, {Delivery::ByteByByte, 0}};
    for (std::size_t i = 1; i < burstLength; ++i)
        d.push_back({Delivery::SplitAt, static_cast<int>(i)});
    return d;
}

class Requests : public ::testing::Test {
protected:
    // Declaration order matters: clock is built before scope and port, which are constructed from
    // it.
    FakeClock clock{100};
    ScopedTickSource scope{clock};
    ScriptedPort port{clock};

    // The radio answers each transmission with the next scripted reply, in the
    // acknowledgement's burst (inBurst) or 20 ticks later.
    void script(std::vector<Bytes> replies, bool inBurst)
    {
        // Queue and counter live behind shared_ptr because the handler is a non-mutable lambda
        // stored in port.onFrame; the pointers let the count advance across calls and keep both
        // alive after script() returns.
        auto queue = std::make_shared<std::vector<Bytes>>(std::move(replies));
        auto index = std::make_shared<std::size_t>(0);
        port.onFrame = [queue, index, inBurst](ScriptedPort& p, const Bytes&) {
            // The index is clamped to the last reply, so once the script runs out every further
            // attempt gets the last reply again; a single 0x85 reply answers all four attempts in
            // the failed-write test.
            const Bytes& reply = (*queue)[std::min(*index, queue->size() - 1)];
            ++*index;
            if (inBurst) {
                p.deliver(concat(kAck, reply));
            } else {
                p.deliver(kAck);
                p.deliver(reply, 20);
            }
        };
    }
};

}  // namespace

// Four outcomes of one write. A reply naming its own address clears pending. 0xFFFFFF or 0 leaves
// the write itself pending. A reply naming an earlier pending write hands pending over to this
// write. An unrelated address causes a retry.
TEST_F(Requests, WriteReplyAddressDecidesThePendingLink)
{
    const unsigned char data[] = {1, 2};
    for (bool inBurst : {false, true}) {
        SCOPED_TRACE(inBurst ? "reply in the burst" : "reply later");
        {
            script({frame(0x84, address3(0x1000))}, inBurst);
            SBEPWriteRequest w(data, 0x1000, 2);
            w.send(port);
            EXPECT_EQ(w.pending, nullptr);
        }
        // Neither value confirms the write, so it becomes the pending link (pending == &w).
        for (std::uint32_t unconfirmed : {0xFFFFFFu, 0u}) {
            script({frame(0x84, address3(unconfirmed))}, inBurst);
            SBEPWriteRequest w(data, 0x1000, 2);
            w.send(port);
            EXPECT_EQ(w.pending, &w);
        }
        {
            SBEPWriteRequest earlier(data, 0x0F00, 2);
            script({frame(0x84, address3(0x0F00))}, inBurst);
            SBEPWriteRequest w(data, 0x1000, 2);
            // Pending is preset to the earlier write, whose address the reply names; that confirms
            // the earlier one and leaves w pending.
            w.pending = &earlier;
            w.send(port);
            EXPECT_EQ(w.pending, &w);
        }
        {
            // Cleared so the count below covers only this case's transmissions.
            port.sent.clear();
            // The first reply names 0x7F7F7F, matching nothing, so a second transmission is made;
            // its reply names 0x1000 and confirms.
            script({frame(0x84, address3(0x7F7F7F)), frame(0x84, address3(0x1000))}, inBurst);
            SBEPWriteRequest w(data, 0x1000, 2);
            w.send(port);
            EXPECT_EQ(port.sent.size(), 2u) << "an unrelated address is retried";
            EXPECT_EQ(w.pending, nullptr);
        }
    }
}

TEST_F(Requests, FailedWriteRaisesBadWriteWithTheAddressAfterFourAttempts)
{
    const unsigned char data[] = {9};
    for (bool inBurst : {false, true}) {
        SCOPED_TRACE(inBurst ? "reply in the burst" : "reply later");
        port.sent.clear();
        // The clamp repeats this one 0x85 reply for every attempt, so all four fail before
        // BadWrite carries the address and code 6206.
        script({frame(0x85, address3(0x1040))}, inBurst);
        SBEPWriteRequest w(data, 0x1040, 1);
        try {
            w.send(port);
            FAIL() << "a failed write was reported as written";
        } catch (const BadWrite& e) {
            EXPECT_EQ(e.address, 0x1040);
            EXPECT_EQ(e.code, 6206);
        }
        EXPECT_EQ(port.sent.size(), 4u);
    }
}

TEST_F(Requests, WriteReplyIsReadTheSameHoweverTheLineChunksIt)
{
    const unsigned char data[] = {1, 2, 3};
    const Bytes reply = frame(0x84, address3(0x2000));
    // Every chunking of the acknowledgement plus reply must give one transmission, a confirmed
    // write and nothing left unread.
    for (const auto& d : allDeliveries(1 + reply.size())) {
        SCOPED_TRACE(::testing::Message() << d.kind << "/" << d.split);
        port.delivery = d;
        port.sent.clear();
        script({reply}, true);
        SBEPWriteRequest w(data, 0x2000, 3);
        // With pending preset to w itself, the confirming reply must still clear it.
        w.pending = &w;
        EXPECT_NO_THROW(w.send(port));
        EXPECT_EQ(w.pending, nullptr);
        EXPECT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.pendingBytes(), 0u);
    }
}

TEST_F(Requests, WriteReplyLateByTwoSecondsTimesOut)
{
    const unsigned char data[] = {1};
    port.onFrame = [](ScriptedPort& p, const Bytes&) {
        p.deliver(kAck);
        // The reply lands 1925 ticks after the acknowledgement.
        p.deliver(frame(0x84, address3(0x10)), 1925);
    };
    SBEPWriteRequest w(data, 0x10, 1);
    w.attempts = 3;  // one transmission
    EXPECT_THROW(w.send(port), TimeoutOnReceive);
    // The port reports 1919 for 2.0, fewer than the 1925-tick delay, so the reply arrives after
    // the receive limit and the single attempt times out.
    EXPECT_EQ(port.charactersIn(2.0), 1919);
}

TEST_F(Requests, TempCompReadTakesTheValueFromEitherPath)
{
    // The leading 0x01 matches the softpot id 1 requested below; the last four bytes 0x00 0x00
    // 0x12 0x34 give 0x1234 = 4660.
    const Bytes reply = frame(0x8A, {0x01, 0x00, 0x00, 0x12, 0x34});
    for (bool inBurst : {true, false}) {
        for (const auto& d : allDeliveries(1 + reply.size())) {
            SCOPED_TRACE(::testing::Message() << (inBurst ? "burst " : "later ") << d.kind << "/" << d.split);
            port.delivery = d;
            script({reply}, inBurst);
            radioStorage storage;
            SBEPSoftpotReadRequest read(1);
            read.request(port, &storage, 20);
            EXPECT_EQ(read.value, 4660);
            // After a selector-20 request these three flags read 1 on both paths.
            for (unsigned s : {2u, 3u, 13u})
                EXPECT_EQ(storage.getFlag(s), 1);
            EXPECT_EQ(port.pendingBytes(), 0u);
        }
    }
}

TEST_F(Requests, SoftpotBurstValueWidthFollowsTheSelector)
{
    const Bytes reply = frame(0x8A, {0x02, 0xAB, 0xCD, 0xEF, 0x01});
    const struct {
        int selector;
        std::int32_t value;
    } cases[] = {{2, 0xABCD}, {20, static_cast<std::int32_t>(0xABCDEF01)}, {5, 0xAB}};
    for (const auto& c : cases) {
        script({reply}, true);
        radioStorage storage;
        // Cleared first so a flag of 1 afterwards is shown to come from this reply.
        storage.clearFlag(static_cast<unsigned>(c.selector));
        SBEPSoftpotReadRequest read(2);
        read.request(port, &storage, c.selector);
        EXPECT_EQ(read.value, c.value) << c.selector;
        if (c.selector != 20) {
            EXPECT_EQ(storage.getFlag(static_cast<unsigned>(c.selector)), 1) << "a burst reply marks the selector supported";
        }
    }
}

TEST_F(Requests, WrongSoftpotIdIsRetried)
{
    for (bool inBurst : {true, false}) {
        port.sent.clear();
        // The first reply carries id 2 for a request of id 1 and is retried; the second carries id
        // 1 and value 9.
        script({frame(0x8A, {0x02, 0, 0, 0, 7}), frame(0x8A, {0x01, 0, 0, 0, 9})}, inBurst);
        radioStorage storage;
        SBEPSoftpotReadRequest read(1);
        read.request(port, &storage, 20);
        EXPECT_EQ(read.value, 9);
        EXPECT_EQ(port.sent.size(), 2u);
    }
}

TEST_F(Requests, UnsupportedSoftpotClearsItsFlagAndFails)
{
    for (bool inBurst : {true, false}) {
        SCOPED_TRACE(inBurst);
        port.sent.clear();
        // This 0x86 reply fails at once with one transmission and clears flag 2.
        script({frame(0x86, {0x20})}, inBurst);
        radioStorage storage;
        SBEPSoftpotReadRequest read(1);
        EXPECT_THROW(read.request(port, &storage, 2), UnsupportedMessage);
        EXPECT_EQ(storage.getFlag(2), 0);
        EXPECT_EQ(port.sent.size(), 1u);

        // send() without storage must raise the same error.
        script({frame(0x86, {0x20})}, false);
        SBEPSoftpotReadRequest plain(1);
        EXPECT_THROW(plain.send(port), UnsupportedMessage);
    }
}

TEST_F(Requests, SoftpotReplyWithoutDataIsRejected)
{
    port.sent.clear();
    script({frame(0x8A, {})}, true);
    SBEPSoftpotReadRequest read(1);
    // A 0x8A reply with empty data is retried to four attempts, then BadReply; storage may be null
    // here.
    EXPECT_THROW(read.request(port, nullptr, 20), BadReply);
    EXPECT_EQ(port.sent.size(), 4u);
}

TEST_F(Requests, MemoryReadFillsItsDestinationFromEitherPath)
{
    const Bytes memory{0xDE, 0xAD, 0xBE, 0xEF};
    const Bytes reply = frame(0x80, memory);
    for (bool inBurst : {true, false}) {
        for (const auto& d : allDeliveries(1 + reply.size())) {
            SCOPED_TRACE(::testing::Message() << inBurst << " " << d.kind << "/" << d.split);
            port.delivery = d;
            script({reply}, inBurst);
            unsigned char dest[4] = {};
            SBEPReadRequest read(dest, 0x100, 4);
            read.send(port);
            EXPECT_EQ(Bytes(dest, dest + 4), memory);
        }
    }
    // Resets the chunking left over from the loop's last split.
    port.delivery = {};
    port.sent.clear();
    // Two data bytes for a four-byte read is a bad reply, retried to four attempts.
    script({frame(0x80, {1, 2})}, true);
    unsigned char dest[4] = {};
    SBEPReadRequest wrongLength(dest, 0x100, 4);
    EXPECT_THROW(wrongLength.send(port), BadReply);
    EXPECT_EQ(port.sent.size(), 4u);
}

TEST_F(Requests, MemoryReadTheRadioDoesNotSupportFailsAtOnceFromEitherPath)
{
    for (bool inBurst : {true, false}) {
        SCOPED_TRACE(inBurst ? "reply in the burst" : "reply later");
        port.sent.clear();
        script({frame(0x86, {0x11})}, inBurst);
        unsigned char dest[4] = {};
        SBEPReadRequest read(dest, 0x100, 4);
        EXPECT_THROW(read.send(port), UnsupportedMessage);
        // An 0x86 refusal of a memory read is final on both paths, and its bytes are all consumed.
        EXPECT_EQ(port.sent.size(), 1u) << "never retried";
        EXPECT_EQ(port.pendingBytes(), 0u) << "the refusal is read whole";
    }
}

TEST_F(Requests, SerialNumberQueryDeliversFrameBytesThreeToTwelve)
{
    // The reply data is 0x01 followed by ten characters, which must land at buffer offset 3.
    Bytes data{0x01};
    for (char c : std::string("ABCDEFGHIJ"))
        data.push_back(static_cast<std::uint8_t>(c));
    const Bytes reply = frame(0xA3, data);
    for (bool inBurst : {true, false}) {
        for (const auto& d : allDeliveries(1 + reply.size())) {
            SCOPED_TRACE(::testing::Message() << inBurst << " " << d.kind << "/" << d.split);
            port.delivery = d;
            script({reply}, inBurst);
            unsigned char buffer[52] = {};
            SBEPRadioSerialNoRequest query;
            query.query(port, buffer);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 3, 10), "ABCDEFGHIJ");
        }
    }
}

TEST_F(Requests, SerialNumberQueryFailsRatherThanReportAStaleBuffer)
{
    port.delivery = {};
    const struct {
        const char* name;
        Bytes reply;
        bool inBurst;
    } cases[] = {
        {"short reply in the burst", frame(0xA3, {0x01, 'A', 'B'}), true},
        {"short reply later", frame(0xA3, {0x01, 'A', 'B'}), false},
        {"bad checksum in the burst", {0xF2, 0xA3, 0x01, 0x00}, true},
        // Nine characters: the checksum would be shown as the tenth.
        {"nine characters in the burst", frame(0xA3, {0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}), true},
        {"nine characters later", frame(0xA3, {0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}), false},
    };
    // Short, bad-checksum and nine-character replies each raise BadReply after four attempts
    // rather than returning the zeroed buffer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.sent.clear();
        script({c.reply}, c.inBurst);
        unsigned char buffer[52] = {};
        SBEPRadioSerialNoRequest query;
        EXPECT_THROW(query.query(port, buffer), BadReply);
        EXPECT_EQ(port.sent.size(), 4u);
        // Lets the line go quiet and drops any leftover input so the next case starts clean.
        clock.advance(50);
        port.purgeInput();
    }
    // Acknowledged, but no reply at all.
    port.sent.clear();
    // Only the acknowledgement arrives, so the query ends in TimeoutOnReceive instead of BadReply.
    port.onFrame = [](ScriptedPort& p, const Bytes&) { p.deliver(kAck); };
    unsigned char buffer[52] = {};
    SBEPRadioSerialNoRequest query;
    EXPECT_THROW(query.query(port, buffer), TimeoutOnReceive);
}

TEST_F(Requests, RecoverFailedWriteResendsThePendingWrite)
{
    const unsigned char data[] = {5};
    SBEPWriteRequest earlier(data, 0x0F00, 1);
    SBEPWriteRequest w(data, 0x1000, 1);
    // A failure naming the write's own address, or any address while nothing is pending, is not
    // recovered.
    EXPECT_FALSE(w.recoverFailedWrite(BadWrite(0x1000), port));
    EXPECT_FALSE(w.recoverFailedWrite(BadWrite(0x0F00), port)) << "nothing pending";
    w.pending = &earlier;
    // A pending write whose address differs from the failure's raises BadReply.
    EXPECT_THROW(w.recoverFailedWrite(BadWrite(0x0E00), port), BadReply);
    script({frame(0x84, address3(0x0F00))}, false);
    // A failure naming the pending write resends it once; the 0x84 reply confirms it and clears
    // pending.
    EXPECT_TRUE(w.recoverFailedWrite(BadWrite(0x0F00), port));
    EXPECT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(w.pending, nullptr);
}

TEST_F(Requests, PlainSendOfASoftpotReadTakesTheValueFromEitherPath)
{
    const Bytes reply = frame(0x8A, {0x03, 0x00, 0x00, 0x0B, 0xCD});
    for (bool inBurst : {true, false}) {
        script({reply}, inBurst);
        SBEPSoftpotReadRequest read(3);
        read.send(port);
        // Plain send() on both paths yields 0x0BCD with a value length of 4.
        EXPECT_EQ(read.value, 0x0BCD) << inBurst;
        EXPECT_EQ(read.valueLength, 4) << inBurst;
    }
}

TEST_F(Requests, WritesTheRadioRefusesFailInsteadOfPassingForDone)
{
    const unsigned char tc[] = {0, 0, 0, 1};
    for (bool inBurst : {true, false}) {
        SCOPED_TRACE(inBurst);
        port.sent.clear();
        // An 0x86 refusal makes both writes raise UnsupportedMessage after one transmission each.
        script({frame(0x86, {0x18})}, inBurst);
        SBEPWriteSerialNoRequest serial("ABCDEFGHIJ");
        EXPECT_THROW(serial.send(port), UnsupportedMessage);
        SBEPSoftpotWriteRequest softpot(1, 1, tc, 4);
        EXPECT_THROW(softpot.send(port), UnsupportedMessage);
        EXPECT_EQ(port.sent.size(), 2u) << "never retried";

        // A damaged or missing reply still lets the write pass: the radio acknowledged it.
        script({{0xF1, 0x98, 0x00}}, inBurst);
        SBEPWriteSerialNoRequest damaged("ABCDEFGHIJ");
        EXPECT_NO_THROW(damaged.send(port));
        // Lets any late input pass and clears it before the next path.
        clock.advance(50);
        port.purgeInput();
    }
}

TEST_F(Requests, RetriedMemoryReadNeverTakesTheFailedAttemptsLateReply)
{
    // First attempt: the reply comes 300 ticks late (past the 250 idle limit)
    // holding the old bytes; the retry is answered at once with the right ones.
    int attempt = 0;
    // attempt is captured by reference so the test can read it after send().
    port.onFrame = [&](ScriptedPort& p, const Bytes&) {
        if (++attempt == 1) {
            p.deliver(kAck);
            // 300 ticks is past the 250 idle limit, so this attempt fails and its reply arrives
            // only after the retry began.
            p.deliver(frame(0x80, {0xAA, 0xAA}), 300);
        } else {
            p.deliver(kAck);
            p.deliver(frame(0x80, {0x55, 0x55}), 60);
        }
    };
    unsigned char dest[2] = {};
    SBEPReadRequest read(dest, 0x40, 2);
    read.send(port);
    // Exactly two attempts, and dest holds the second reply's 0x55 bytes, not the stale 0xAA ones.
    EXPECT_EQ(attempt, 2);
    EXPECT_EQ(Bytes(dest, dest + 2), (Bytes{0x55, 0x55}));
}

TEST_F(Requests, LateWriteReplyOfAFailedAttemptIsDiscardedBeforeTheRetry)
{
    // Attempt 1 fails late (0x85 after the 2 s limit); attempt 2 is confirmed.
    const unsigned char data[] = {7};
    int attempt = 0;
    port.onFrame = [&](ScriptedPort& p, const Bytes&) {
        p.deliver(kAck);
        if (++attempt == 1)
            p.deliver(frame(0x85, address3(0x1000)), 1990);
        else
            p.deliver(frame(0x84, address3(0x1000)), 100);
    };
    SBEPWriteRequest w(data, 0x1000, 1);
    // Only the second attempt's 0x84 is taken, so the write ends confirmed with nothing pending.
    EXPECT_NO_THROW(w.send(port));
    EXPECT_EQ(attempt, 2);
    EXPECT_EQ(w.pending, nullptr);
}
