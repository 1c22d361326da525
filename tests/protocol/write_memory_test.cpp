#include <gtest/gtest.h>

#include <map>
#include <set>

#include "protocol/radio_connection.h"
#include "protocol/sbep_requests.h"
#include "scripted_port.h"

using namespace tolvan;
using namespace tolvan::testing;

namespace {

struct WriteFrame {
    std::uint32_t address;
    std::size_t length;
};

// The write frames a script saw, decoded.
std::vector<WriteFrame> writes(const std::vector<Bytes>& sent)
{
    std::vector<WriteFrame> out;
    for (const auto& f : sent) {
        if (frameOpcode(f.data()) != 0x17)
            continue;
        const unsigned char* d = f.data() + frameDataOffset(f.data());
        out.push_back({unpackBigEndian(d, 3), static_cast<std::size_t>(frameDataLength(f.data()) - 3)});
    }
    return out;
}

class WriteMemory : public ::testing::Test {
protected:
    // Answers each write with the address the given rule names, in the burst.
    void radio(std::function<std::uint32_t(std::uint32_t own)> rule)
    {
        port.onFrame = [rule](ScriptedPort& p, const Bytes& f) {
            const int op = frameOpcode(f.data());
            if (op == 0x17) {
                const std::uint32_t own = unpackBigEndian(f.data() + frameDataOffset(f.data()), 3);
                p.deliver(concat({0x50}, frame(0x84, address3(rule(own)))));
            } else if (op == 0x11) {
                const unsigned char* d = f.data() + frameDataOffset(f.data());
                p.deliver(concat({0x50}, frame(0x80, Bytes(d[0], 0xEE))));
            }
        };
    }

    FakeClock clock{1};
    ScopedTickSource scope{clock};
    ScriptedPort port{clock};
    EnhancedSBEP sbep;
    std::vector<unsigned char> data = std::vector<unsigned char>(300, 0x5A);
};

}  // namespace

TEST_F(WriteMemory, ConfirmedFormCutsFramesOfSixtyFour)
{
    radio([](std::uint32_t own) { return own; });
    sbep.setPort(&port);
    sbep.writeMemory(data.data(), 0x1000, 200);
    const auto w = writes(port.sent);
    ASSERT_EQ(w.size(), 4u);
    const WriteFrame expected[] = {{0x1000, 64}, {0x1040, 64}, {0x1080, 64}, {0x10C0, 8}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w[i].address, expected[i].address);
        EXPECT_EQ(w[i].length, expected[i].length);
    }

    for (unsigned length : {0u, 64u, 65u}) {
        port.sent.clear();
        sbep.writeMemory(data.data(), 0x2000, length);
        EXPECT_EQ(writes(port.sent).size(), length == 65 ? 2u : 1u) << length;
    }
}

TEST_F(WriteMemory, PipelinedFormClosesWithAnEmptyWrite)
{
    // Each reply names the write before it; the first names none.
    auto last = std::make_shared<std::uint32_t>(0xFFFFFF);
    radio([last](std::uint32_t own) {
        const std::uint32_t named = *last;
        *last = own;
        return named;
    });
    sbep.setPort(&port);
    sbep.writeMemory(data.data(), 0x1000, 64);
    auto w = writes(port.sent);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].address, 0u);
    EXPECT_EQ(w[1].length, 0u);

    port.sent.clear();
    *last = 0xFFFFFF;
    sbep.writeMemory(data.data(), 0x3000, 130);
    w = writes(port.sent);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[3].address, 0u);
}

namespace {

// One scripted answer of the radio to one write frame (data or closing).
struct Answer {
    enum Kind { Reply, Late, Lost, Corrupt, Nak, NoAck, NoEcho, LateEcho } kind;
    int opcode = 0x84;
    std::uint32_t address = 0;
    bool stores = false;  // the radio keeps the frame's data
    std::uint32_t lateMs = 2100;  // Late: the reply this long after the acknowledgement
};

Answer done(std::uint32_t a, bool stores = true) { return {Answer::Reply, 0x84, a, stores}; }
Answer failed(std::uint32_t a, bool stores = false) { return {Answer::Reply, 0x85, a, stores}; }
Answer other(Answer::Kind k, bool stores = false) { return {k, 0x84, 0, stores}; }

constexpr std::uint32_t kNone = 0xFFFFFF;

// A radio that answers each write frame with the next scripted answer and
// keeps the frames it stored; the property under test is that a write that
// returns has every frame stored, and one that does not names the first
// frame the radio was not shown to hold.
class ScriptedWrites : public WriteMemory {
protected:
    void play(std::vector<Answer> script)
    {
        answers = std::move(script);
        next = 0;
        stored.clear();
        memory.clear();
        times.clear();
        port.onFrame = [this](ScriptedPort& p, const Bytes& f) {
            if (frameOpcode(f.data()) != 0x17)
                return;
            times.push_back(clock.ticks());
            const std::uint32_t own = unpackBigEndian(f.data() + frameDataOffset(f.data()), 3);
            if (next >= answers.size()) {
                ADD_FAILURE() << "unscripted write frame at 0x" << std::hex << own;
                p.purgeInput();  // no echo: the write ends at once
                return;
            }
            const Answer a = answers[next++];
            if (a.stores && frameDataLength(f.data()) > 3) {
                stored.insert(own);
                const unsigned char* d = f.data() + frameDataOffset(f.data()) + 3;
                for (int i = 0; i < frameDataLength(f.data()) - 3; ++i)
                    memory[(own + static_cast<std::uint32_t>(i)) & 0xFFFFFF] = d[i];
            }
            const Bytes reply = frame(a.opcode, address3(a.address));
            switch (a.kind) {
            case Answer::Reply: p.deliver(concat(kAck, reply)); break;
            case Answer::Late:
                p.deliver(kAck);
                p.deliver(reply, a.lateMs);
                break;
            case Answer::Lost: p.deliver(kAck); break;
            case Answer::Corrupt: {
                Bytes bad = reply;
                bad.back() = static_cast<std::uint8_t>(bad.back() + 1);
                p.deliver(concat(kAck, bad));
                break;
            }
            case Answer::Nak: p.deliver(kNak); break;
            case Answer::NoAck: break;
            case Answer::NoEcho: p.purgeInput(); break;
            case Answer::LateEcho:
                p.purgeInput();
                p.deliver(concat(f, concat(kAck, reply)), 30);
                break;
            }
        };
    }

    std::vector<Answer> answers;
    std::size_t next = 0;
    std::set<std::uint32_t> stored;
    std::map<std::uint32_t, std::uint8_t> memory;
    std::vector<std::uint32_t> times;
};

std::vector<std::uint32_t> addresses(const std::vector<Bytes>& sent)
{
    std::vector<std::uint32_t> out;
    for (const auto& w : writes(sent))
        out.push_back(w.address);
    return out;
}

}  // namespace

// Every reply a write frame or a closing write can get, in the state where it
// matters; 150 bytes at 0x1000 are the frames 0x1000, 0x1040 and 0x1080.
TEST_F(ScriptedWrites, EveryFrameEndsConfirmedOrRaised)
{
    const std::uint32_t A = 0x1000, B = 0x1040, C = 0x1080;
    const struct {
        const char* name;
        std::vector<Answer> script;
        std::vector<std::uint32_t> sent;
        const char* error;  // nullptr: the write succeeds
        std::uint32_t named;  // address a failure names
    } cases[] = {
        {"each reply names its own frame", {done(A), done(B), done(C)}, {A, B, C}, nullptr, 0},
        {"pipelined: each reply names the frame before",
         {done(kNone), done(A), done(B), done(C)}, {A, B, C, 0}, nullptr, 0},
        {"pipelined: the report of a refused frame is lost, the retry confirms only itself",
         {done(kNone, false), other(Answer::Lost, true), done(B), done(B), done(C), done(kNone), done(kNone),
          done(A)},
         {A, B, B, C, 0, 0, A, 0}, nullptr, 0},
        {"pipelined: the next reply reports an earlier frame refused",
         {done(kNone, false), failed(A, true), done(B), done(A), done(C)}, {A, B, A, C, 0}, nullptr, 0},
        {"a reply of 0 to a frame of the confirmed form",
         {done(A), done(0), done(C), done(0), done(B)}, {A, B, C, 0, B}, nullptr, 0},
        {"a frame confirmed directly after an unconfirmed one",
         {done(kNone), done(B), done(C), done(0), done(A)}, {A, B, C, 0, A}, nullptr, 0},
        {"a reply naming a frame already confirmed",
         {done(A), done(A), done(C), done(kNone), done(B)}, {A, B, C, 0, B}, nullptr, 0},
        {"a reply naming an unknown address is retried",
         {done(0x7F7F7F), done(A), done(B), done(C)}, {A, A, B, C}, nullptr, 0},
        {"0x86, a corrupted, a lost and a late reply are retried",
         {{Answer::Reply, 0x86, 0x17, false}, done(A), other(Answer::Corrupt, true), done(B),
          other(Answer::Lost, true), {Answer::Late, 0x84, C, true}, done(C)},
         {A, A, B, B, C, C, C}, nullptr, 0},
        {"refused by its own reply on every attempt",
         {failed(A), failed(A), failed(A), failed(A)}, {A, A, A, A}, "BadWrite", A},
        {"an earlier frame refused in four rounds",
         {done(kNone, false), failed(A, true), done(kNone, false), failed(A, true), done(kNone, false), failed(A),
          done(kNone, false), failed(A)},
         {A, B, A, C, A, 0, A, 0}, "BadWrite", A},
        {"a frame no reply ever names",
         {done(kNone), done(B), done(C), done(kNone), done(kNone), done(kNone), done(kNone), done(kNone),
          done(kNone), done(kNone)},
         {A, B, C, 0, A, 0, A, 0, A, 0}, "BadReply", A},
        {"a later frame fails while an earlier one is unconfirmed",
         {done(kNone, false), other(Answer::Nak), other(Answer::Nak), other(Answer::Nak), other(Answer::Nak)},
         {A, B, B, B, B}, "MessageNotAcknowledged", A},
    };
    sbep.setPort(&port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.script);
        port.sent.clear();
        const char* error = nullptr;
        try {
            sbep.writeMemory(data.data(), 0x1000, 150);
            sbep.closeWrites();
        } catch (const Exception& e) {
            error = errorClassName(e.code);
        }
        EXPECT_EQ(addresses(port.sent), c.sent);
        EXPECT_EQ(next, c.script.size()) << "script not played to its end";
        if (c.error) {
            EXPECT_STREQ(error, c.error);
            EXPECT_EQ(sbep.currentAddress, static_cast<int>(c.named));
        } else {
            EXPECT_EQ(error, nullptr) << error;
            EXPECT_EQ(stored, (std::set<std::uint32_t>{A, B, C})) << "success with a frame missing from the radio";
        }
        clock.advance(3000);
        port.purgeInput();
    }
}

// The 2 s of quiet line before a retry is spent only while a reply of the
// failed attempt may still arrive.
TEST_F(ScriptedWrites, RetryWaitsForAQuietLineOnlyWhenAReplyMayFollow)
{
    // A reply is awaited 1919 character times (1 ms each here), the quiet line
    // as long; a write whose reply may still come waits out its horizon.
    const std::uint32_t horizon = SBEPWriteRequest::kLateReplyMs;
    const struct {
        const char* name;
        Answer first;
        std::uint32_t minGap, maxGap;  // from the first transmission to the second
    } cases[] = {
        {"negative acknowledge", other(Answer::Nak), 0, 100},
        {"no acknowledgement", other(Answer::NoAck), 0, 350},
        {"no echo", other(Answer::NoEcho), 0, 150},
        // An echo that comes after its limit: a slow peer, which may have
        // acted on the frame, is still talking; its reply is waited out.
        {"late echo", other(Answer::LateEcho), horizon, horizon + 150},
        {"complete failure reply", failed(0x1000), 0, 100},
        {"complete reply naming an unknown address", done(0x7F7F7F), 0, 100},
        // An acknowledged write whose reply may still come is sent again only
        // once a late reply can no longer come: 6 s after the acknowledgement.
        {"reply lost", other(Answer::Lost), horizon, horizon + 100},
        {"reply corrupted", other(Answer::Corrupt), horizon, horizon + 100},
        {"reply late", {Answer::Late, 0x84, 0x1000, true}, horizon, horizon + 100},
        {"reply 5.5 s late, after the quiet wait", {Answer::Late, 0x84, 0x1000, true, 5500}, horizon, horizon + 100},
    };
    sbep.setPort(&port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play({c.first, done(0x1000)});
        sbep.writeMemory(data.data(), 0x1000, 10);
        sbep.closeWrites();
        ASSERT_EQ(times.size(), 2u);
        const std::uint32_t gap = times[1] - times[0];
        EXPECT_GE(gap, c.minGap) << "the retry must not meet the first attempt's reply";
        EXPECT_LE(gap, c.maxGap) << "nothing more can follow: retry at the normal pace";
        clock.advance(3000);
        port.purgeInput();
    }
}

// A caller stops a run by throwing from beforeFrame: the frame in flight
// finishes, nothing more goes out, the exception arrives as thrown, and the
// connection works on afterwards.
TEST_F(WriteMemory, AStopBeforeAFrameEndsTheRunAtOnce)
{
    struct Stop {};
    const struct {
        const char* name;
        bool pipelined;
        bool read;
        int named;  // the first frame the radio has not confirmed (or not read)
    } cases[] = {{"confirmed write", false, false, 0x1080},
                 {"pipelined write", true, false, 0x1040},
                 {"read", false, true, 0x1080}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto last = std::make_shared<std::uint32_t>(0xFFFFFF);
        const bool pipelined = c.pipelined;
        radio([last, pipelined](std::uint32_t own) {
            if (!pipelined)
                return own;
            const std::uint32_t named = *last;
            *last = own;
            return named;
        });
        sbep.setPort(&port);
        port.sent.clear();
        sbep.beforeFrame = [this] {
            if (port.sent.size() >= 2)
                throw Stop{};
        };
        std::vector<unsigned char> dest(300);
        try {
            if (c.read)
                sbep.readMemory(dest.data(), 0x1000, 200);
            else
                sbep.writeMemory(data.data(), 0x1000, 200);
            ADD_FAILURE() << "the stop was swallowed";
        } catch (const Stop&) {
        }
        EXPECT_EQ(port.sent.size(), 2u) << "a frame or closing write went out after the stop";
        EXPECT_EQ(port.pendingBytes(), 0u);
        EXPECT_EQ(sbep.currentAddress, c.named);
        EXPECT_GE(burstIndex, 0);
        EXPECT_LT(burstIndex, kBurstBufferSize);
        EXPECT_LE(burstCount, kBurstBufferSize);

        // The same connection carries on.
        sbep.beforeFrame = nullptr;
        *last = 0xFFFFFF;
        port.sent.clear();
        EXPECT_NO_THROW(sbep.writeMemory(data.data(), 0x2000, 100));
        EXPECT_EQ(writes(port.sent).size(), c.pipelined ? 3u : 2u);
    }
}

// The stop is looked at before every frame, not only before data frames:
// closing writes, rewrites, retries and the reset stop as well.
TEST_F(ScriptedWrites, AStopIsSeenBeforeEveryKindOfFrame)
{
    struct Stop {};
    const std::uint32_t A = 0x1000, B = 0x1040;
    const struct {
        const char* name;
        unsigned length;
        std::vector<Answer> script;
        std::size_t stopAfter;  // frames on the line when the stop is asked for
        std::vector<std::uint32_t> sent;
    } cases[] = {
        {"before the closing write", 10, {done(kNone)}, 1, {A}},
        {"before a rewrite of a refused frame", 100, {done(kNone, false), failed(A, true)}, 2, {A, B}},
        {"before the retry of a lost reply", 10, {other(Answer::Lost, true)}, 1, {A}},
        {"before a second closing write", 10, {done(kNone), done(kNone)}, 2, {A, 0}},
    };
    sbep.setPort(&port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.script);
        port.sent.clear();
        const std::size_t stopAfter = c.stopAfter;
        sbep.beforeFrame = [this, stopAfter] {
            if (port.sent.size() >= stopAfter)
                throw Stop{};
        };
        EXPECT_THROW(sbep.writeMemory(data.data(), 0x1000, c.length), Stop);
        EXPECT_EQ(addresses(port.sent), c.sent);
        sbep.beforeFrame = nullptr;
        clock.advance(3000);
        port.purgeInput();
    }

    // After a success the reset is a frame like any other.
    play({done(A)});
    port.sent.clear();
    sbep.writeMemory(data.data(), 0x1000, 10);
    sbep.beforeFrame = [] { throw Stop{}; };
    EXPECT_THROW(sbep.reset(), Stop);
    EXPECT_EQ(port.sent.size(), 1u);
    sbep.beforeFrame = nullptr;
}

namespace {

struct Record {
    std::uint32_t address;
    std::vector<unsigned char> bytes;
};

Record record(std::uint32_t address, std::size_t n, unsigned char value) { return {address, std::vector<unsigned char>(n, value)}; }

// The memory the archive leaves in the radio: later records win.
std::map<std::uint32_t, std::uint8_t> image(const std::vector<Record>& records)
{
    std::map<std::uint32_t, std::uint8_t> m;
    for (const Record& r : records)
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            m[(r.address + static_cast<std::uint32_t>(i)) & 0xFFFFFF] = r.bytes[i];
    return m;
}

}  // namespace

// One account of the writes across the records of a run: a reply is matched
// against every write not yet reported, whatever record it belongs to, and a
// run succeeds only with the archive's image in the radio.
TEST_F(ScriptedWrites, OneAccountAcrossRecords)
{
    const std::uint32_t A = 0x1000, B = 0x2000, C = 0x1004;
    const struct {
        const char* name;
        std::vector<Record> records;
        std::vector<Answer> script;
        std::vector<std::uint32_t> sent;
    } cases[] = {
        // A clean line: the same frames as one record at a time, nothing added.
        {"confirmed, clean: two records at one address", {record(A, 4, 0xAA), record(A, 4, 0xBB)},
         {done(A), done(A)}, {A, A}},
        {"pipelined, clean: two records at one address", {record(A, 4, 0xAA), record(A, 4, 0xBB)},
         {done(kNone), done(A), done(kNone), done(A)}, {A, 0, A, 0}},
        // AA's retry confirmed AA; the radio's report on the retry is still
        // due when BB goes to the same address, and BB itself is refused with
        // that refusal's reply lost.
        {"pipelined: the report on the record before is not this record's confirmation",
         {record(A, 4, 0xAA), record(A, 4, 0xBB)},
         {other(Answer::Lost, true), done(A), done(A), done(kNone, false), other(Answer::Lost), done(kNone), done(kNone),
          done(A)},
         {A, A, 0, A, 0, 0, A, 0}},
        {"pipelined: an 0x85 naming the record before's frame rewrites that frame",
         {record(A, 4, 0xAA), record(B, 4, 0xBB)},
         {other(Answer::Lost, true), done(A, false), failed(A, true), done(B), done(A)},
         {A, A, B, A, 0}},
        {"pipelined: a frame of the record before written again is followed by the later frames over it",
         {record(A, 8, 0xAA), record(C, 8, 0xBB)},
         {other(Answer::Lost, true), done(A, false), failed(A, true), done(C), done(A), done(C)},
         {A, A, C, A, C, 0}},
        {"pipelined: one record at address 0", {record(0, 4, 0x11)}, {done(kNone), done(0)}, {0, 0}},
        {"confirmed: one record at address 0", {record(0, 4, 0x11)}, {done(0)}, {0}},
        {"confirmed: the closing write's own 0 confirms no frame at 0",
         {record(0, 4, 0x11)},
         {done(kNone, false), other(Answer::Lost), done(0), done(0)},
         {0, 0, 0, 0}},
        // The first AA's reply comes 4.5 s after its acknowledgement, after
        // the retry; it must not pass for the confirmation of BB, whose own
        // reply is lost.
        {"confirmed: a reply 4.5 s late is not the next frame's at the same address",
         {record(A, 4, 0xAA), record(A, 4, 0xBB)},
         {{Answer::Late, 0x84, A, true, 4500}, done(A), done(0), other(Answer::Lost, false), done(A)},
         {A, A, 0, A, A}},
    };
    sbep.setPort(&port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.script);
        port.sent.clear();
        const char* error = nullptr;
        try {
            for (const Record& r : c.records)
                sbep.writeMemory(r.bytes.data(), static_cast<int>(r.address), static_cast<unsigned>(r.bytes.size()));
            sbep.closeWrites();
        } catch (const Exception& e) {
            error = errorClassName(e.code);
        }
        EXPECT_EQ(error, nullptr) << error;
        EXPECT_EQ(addresses(port.sent), c.sent);
        EXPECT_EQ(next, c.script.size()) << "script not played to its end";
        EXPECT_EQ(memory, image(c.records)) << "the radio does not hold the archive";
        clock.advance(10000);
        port.purgeInput();
    }
}

TEST_F(WriteMemory, ReadMemoryFraming)
{
    radio([](std::uint32_t own) { return own; });
    sbep.setPort(&port);
    const struct {
        unsigned length;
        std::vector<int> frames;
    } cases[] = {{0, {}}, {64, {64}}, {65, {64, 1}}, {130, {64, 64, 2}}};
    for (const auto& c : cases) {
        port.sent.clear();
        std::vector<unsigned char> dest(c.length + 1, 0);
        sbep.readMemory(dest.data(), 0x100, c.length);
        std::vector<int> got;
        for (const auto& f : port.sent)
            got.push_back(f[2]);
        EXPECT_EQ(got, c.frames) << c.length;
        EXPECT_EQ(std::count(dest.begin(), dest.end(), 0xEE), static_cast<long>(c.length));
    }
}
