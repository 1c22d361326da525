/*
 * Drives a SimulatedRadio in this process over its pseudo-terminal and checks the raw bytes it
 * sends back, plus the state it reports. The RadioTest fixture starts a radio, opens a SlaveLine
 * on its devicePath and offers expectOnLine, which demands an exact echo and answer followed by
 * silence, and answerPieces, which reads the radio's own schedule of line writes. Parameterised
 * suites run write replies in confirmed and pipelined modes and every fault rule through the same
 * fixture. The last tests check the dump text and the parsing and canonical printing of FaultRule.
 */
#include "sim/simulated_radio.h"
#include "tests/sim/sim_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace tolvan::sim::testing {
namespace {

using Timing = RadioOptions::Timing;

// Spelled out byte for byte rather than through makeFrame, so these requests do not rest on
// buildFrame.
const Bytes kSerialQuery{0xF2, 0x23, 0x01, 0xE9};
const Bytes kSoftpotOneRead{0xF4, 0x20, 0x01, 0x00, 0x00, 0xEA};
const Bytes kModelQuery = makeFrame(kOpQuery, {0x00});
// 50, then 8A with id 1 and the default temp comp 0012ABCD.
const Bytes kSoftpotOneAnswer{0x50, 0xF6, 0x8A, 0x01, 0x00, 0x12, 0xAB, 0xCD, 0xF4};
const Bytes kSerialReply = makeFrame(0xA3, Bytes{0x01} + textBytes("ABCDEFGHIJ"));
const Bytes kSerialAnswer = Bytes{0x50} + kSerialReply;
const Bytes kModelAnswer = Bytes{0x50} + makeFrame(0xA3, Bytes{0x00} + textBytes("TVR-SIM-01"));

// Counts up from first and wraps at 256: countingBytes(3, 0xFE) gives FE FF 00.
Bytes countingBytes(std::size_t n, std::uint8_t first)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Default options with one change applied by edit, usable in a single expression.
template <class Edit>
RadioOptions optionsWith(Edit edit)
{
    RadioOptions options;
    edit(options);
    return options;
}

class RadioTest : public ::testing::Test {
protected:
    // A second call replaces both radio and line, which is how the seed tests restart from
    // scratch. ASSERT_TRUE here only leaves this helper, not the calling test.
    void startRadio(RadioOptions options = {})
    {
        radio = std::make_unique<SimulatedRadio>(std::move(options));
        radio->start();
        line = std::make_unique<SlaveLine>(radio->devicePath());
        ASSERT_TRUE(line->isOpen());
    }

    // Sends the request and expects exactly echo (if any) + answer, then silence.
    void expectOnLine(const Bytes& request, bool echo, const Bytes& answer)
    {
        // read asks for exactly the expected size, and the 80 ms quiet read afterwards catches any
        // surplus byte, so a longer answer fails. With echo false the request must not come back
        // at all.
        line->send(request);
        const Bytes expected = (echo ? request : Bytes{}) + answer;
        EXPECT_EQ(line->read(expected.size()), expected);
        EXPECT_EQ(line->readUntilQuiet(80ms), Bytes{}) << "unexpected bytes after the answer";
    }

    // The radio's planned pieces after the echo of the last request (the line
    // log cleared before it was sent).
    std::vector<SimulatedRadio::LinePiece> answerPieces(std::size_t echoBytes)
    {
        // Pieces are skipped until their sizes add up to echoBytes: a 4-byte request echoed as
        // pieces of 3 and 1 leaves the third piece as the first kept. A piece running past
        // echoBytes mixes echo and answer and fails the check.
        std::vector<SimulatedRadio::LinePiece> answer;
        std::size_t echoed = 0;
        for (auto& p : radio->linePieces()) {
            if (echoed < echoBytes) {
                echoed += p.bytes.size();
                EXPECT_LE(echoed, echoBytes) << "echo and answer in one piece";
                continue;
            }
            answer.push_back(std::move(p));
        }
        return answer;
    }

    std::unique_ptr<SimulatedRadio> radio;
    std::unique_ptr<SlaveLine> line;
};

TEST_F(RadioTest, AnswersEachKindOfRequest)
{
    startRadio();
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    // The cases share one radio and run in order, so each write precedes the read that checks it:
    // the last serial and temp comp reads expect the values written just before.
    const Case cases[] = {
        {"temp comp read", kSoftpotOneRead, kSoftpotOneAnswer},
        {"serial number query", kSerialQuery, kSerialAnswer},
        {"model number query", kModelQuery, kModelAnswer},
        {"reset", {0xF1, 0x10, 0xFE}, {0x50, 0xF1, 0x90, 0x7E}},
        {"key up", makeFrame(kOpKey, {1}), Bytes{0x50} + makeFrame(0x99)},
        {"channel", makeFrame(kOpChannel, {0x80, 0x00, 0x05}), Bytes{0x50} + makeFrame(0xA1)},
        {"test mode", makeFrame(kOpTestMode, {1, 2, 3}), Bytes{0x50} + makeFrame(0xA2)},
        {"softpot 3 starts at 0", makeFrame(kOpSoftpot, {3, 0, 0}), Bytes{0x50} + makeFrame(0x8A, {3, 0, 0, 0, 0})},
        {"softpot 16 is unknown", makeFrame(kOpSoftpot, {16, 0, 0}), Bytes{0x50} + makeFrame(0x86, {0x20})},
        {"auto tune", makeFrame(kOpAutoTune, {1}), Bytes{0x50} + makeFrame(0x8A, {1, 0xAB, 0xCD})},
        {"extended opcode nobody knows", makeFrame(0x30), Bytes{0x50} + makeFrame(0x86, {0x30})},
        {"one-byte frame", {0x70}, Bytes{0x50} + makeFrame(0x86, {0x07})},
        {"unwritten memory", readFrame(0x2000, 4), Bytes{0x50} + makeFrame(0x80, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"serial number write", makeFrame(kOpSerialWrite, Bytes{0} + textBytes("KLMNOPQRST")), {0x50, 0xF1, 0x98, 0x76}},
        {"serial number reads back", kSerialQuery, Bytes{0x50} + makeFrame(0xA3, Bytes{1} + textBytes("KLMNOPQRST"))},
        {"temp comp write", makeFrame(kOpSoftpot, {1, 1, 0x00, 0x00, 0x12, 0x34}),
         Bytes{0x50} + makeFrame(0x8A, {1, 0x00, 0x00, 0x12, 0x34})},
        {"temp comp reads back", kSoftpotOneRead, Bytes{0x50} + makeFrame(0x8A, {1, 0x00, 0x00, 0x12, 0x34})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectOnLine(c.request, true, c.answer);
    }
    EXPECT_EQ(radio->serial(), "KLMNOPQRST");
    EXPECT_EQ(radio->tempComp(), 0x1234u);
    // Each case is one frame, so one record per case must exist, the first being the first request
    // sent.
    ASSERT_TRUE(radio->waitForFrames(std::size(cases), 1s));
    EXPECT_EQ(radio->frames().front().bytes, kSoftpotOneRead);
}

TEST_F(RadioTest, SerialReplyCarriesTheCharactersInBytesThreeToTwelve)
{
    startRadio(optionsWith([](RadioOptions& o) { o.serial = "Q1W2E3R4T5"; }));
    const auto result = line->exchange(kSerialQuery);
    // 15 bytes: 0x50 plus a 14-byte frame; with 0x50 stripped, the ten serial characters sit at
    // reply offsets 3 to 12 and the checksum must hold.
    ASSERT_EQ(result.answer.size(), 15u);
    const Bytes reply(result.answer.begin() + 1, result.answer.end());
    EXPECT_EQ(std::string(reply.begin() + 3, reply.begin() + 13), "Q1W2E3R4T5");
    EXPECT_TRUE(hasValidChecksum(reply.data()));
}

TEST_F(RadioTest, WrittenMemoryReadsBack)
{
    startRadio();
    const Bytes data = countingBytes(20, 0xA0);
    expectOnLine(writeFrame(0x001000, data), true, Bytes{0x50} + writeReply(0x84, 0x001000));
    expectOnLine(readFrame(0x001000, 20), true, Bytes{0x50} + makeFrame(0x80, data));
    // Reads straddling written and unwritten memory fill the gaps with FF.
    expectOnLine(readFrame(0x000FFE, 4), true, Bytes{0x50} + makeFrame(0x80, {0xFF, 0xFF, 0xA0, 0xA1}));
    // memory() holds only written bytes: the 20 written, with nothing added by reading the FF
    // gaps.
    EXPECT_EQ(radio->readMemory(0x001000, 20), data);
    EXPECT_EQ(radio->memory().size(), 20u);
}

class WriteReplyTest : public RadioTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WriteReplyTest, NamesTheConfirmedWrite)
{
    const bool pipelined = GetParam();
    startRadio(optionsWith([&](RadioOptions& o) { o.pipelined = pipelined; }));
    const std::uint32_t addresses[] = {0x001000, 0x001040, 0x001080};
    // Confirmed mode names each write in its own reply, so the empty writes get address 0.
    // Pipelined mode names the write before: FFFFFF first, the first empty write names 0x001080
    // and the second gets FFFFFF.
    const std::vector<std::uint32_t> expected = pipelined
        ? std::vector<std::uint32_t>{0xFFFFFF, 0x001000, 0x001040, 0x001080, 0xFFFFFF}
        : std::vector<std::uint32_t>{0x001000, 0x001040, 0x001080, 0x000000, 0x000000};
    std::vector<Bytes> requests;
    for (const auto address : addresses)
        requests.push_back(writeFrame(address, countingBytes(64, static_cast<std::uint8_t>(address >> 4))));
    requests.push_back(writeFrame(0, {}));  // the closing empty write, twice
    requests.push_back(writeFrame(0, {}));
    // 72 bytes is the frame for 64 data bytes and three address bytes.
    ASSERT_EQ(requests.front().size(), 72u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        expectOnLine(requests[i], true, Bytes{0x50} + writeReply(0x84, expected[i]));
    }
    // The 0x001040 write holds countingBytes(64, 0x04), since 0x1040 >> 4 is 0x104 and the cast
    // keeps 0x04; its first two bytes are therefore 04 05.
    EXPECT_EQ(radio->readMemory(0x001040, 2), (Bytes{0x04, 0x05}));
    // Three writes of 64 bytes; the empty writes store nothing.
    EXPECT_EQ(radio->memory().size(), 192u);
}

// A refused write reported only with the next write, whose reply is lost
// the first time: the report never reaches the tool, and the gap stays.
TEST_P(WriteReplyTest, RefusalReportedWithTheNextWriteIsLostOnce)
{
    const bool pipelined = GetParam();
    startRadio(optionsWith([&](RadioOptions& o) {
        o.pipelined = pipelined;
        o.faults = {*FaultRule::parse("fail-write-later:address=0x1050", nullptr)};
    }));
    const Bytes ack{0x50};
    const Bytes w1000 = writeFrame(0x001000, countingBytes(64, 0));
    const Bytes w1040 = writeFrame(0x001040, countingBytes(64, 0x40));
    const Bytes w1080 = writeFrame(0x001080, countingBytes(64, 0x80));
    // Run in order on one radio: both writes at 0x001040 are refused, 0x001080 is sent twice
    // because its first reply brings only the acknowledgement, and the closing empty write finally
    // carries the 0x85 reply naming 0x001040.
    const struct {
        const Bytes& request;
        Bytes answer;
    } steps[] = {
        {w1000, ack + writeReply(0x84, pipelined ? 0xFFFFFF : 0x001000)},
        {w1040, ack + writeReply(0x84, pipelined ? 0x001000 : 0xFFFFFF)},  // refused, not said
        {w1080, ack},                                                        // the report, lost
        {w1080, ack + writeReply(0x84, 0x001080)},
        {w1040, ack + writeReply(0x84, pipelined ? 0x001080 : 0xFFFFFF)},  // refused again
        {writeFrame(0, {}), ack + writeReply(0x85, 0x001040)},              // reported this time
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        expectOnLine(steps[i].request, true, steps[i].answer);
    }
    // From countingBytes, 0x001000 starts at 00 and 0x001080 at 80, while 0x001040 keeps FF.
    EXPECT_EQ(radio->readMemory(0x001040, 1), Bytes{0xFF}) << "a refused write is not stored";
    EXPECT_EQ(radio->readMemory(0x001000, 1), Bytes{0x00});
    EXPECT_EQ(radio->readMemory(0x001080, 1), Bytes{0x80});
}

// The adversarial radio: every kind of write fault shows up, the same for the
// same seed, and a write it accepts is still answered as usual.
TEST_P(WriteReplyTest, AdversarialWritesRepeatWithTheSeed)
{
    const bool pipelined = GetParam();
    // Each call builds a fresh radio with the given seed and adversarial set to 0.7, then records
    // the bytes after each echo.
    const auto pattern = [&](std::uint64_t seed) {
        startRadio(optionsWith([&](RadioOptions& o) {
            o.pipelined = pipelined;
            o.seed = seed;
            o.adversarial = 0.7;
        }));
        std::vector<Bytes> answers;
        // Over well before a late reply (2.5 s) could arrive: the late ones
        // show as acknowledged without a reply.
        for (std::uint32_t i = 0; i < 24; ++i) {
            // Four-byte writes 16 apart from 0x2000, so no two overlap.
            const Bytes request = writeFrame(0x2000 + 0x10 * i, countingBytes(4, static_cast<std::uint8_t>(i)));
            line->send(request);
            EXPECT_EQ(line->read(request.size()), request);
            answers.push_back(line->readUntilQuiet(40ms));
        }
        return answers;
    };
    const auto first = pattern(11);
    std::set<std::string> seen;
    // The order of tests matters: 0x60 alone is a nak and 0x50 alone an acknowledgement without
    // reply; a 7-byte answer is refused if its opcode is 0x85, then other address on 7F 7F, then
    // corrupted if its last byte differs from the checksum makeFrame rebuilds, and answered only
    // on a remaining 0x84.
    for (const Bytes& a : first) {
        if (a == Bytes{0x60})
            seen.insert("nak");
        else if (a == Bytes{0x50})
            seen.insert("no reply");
        else if (a.size() == 7 && a[0] == 0x50 && a[2] == 0x85)
            seen.insert("refused");
        else if (a.size() == 7 && a[0] == 0x50 && a[3] == 0x7F && a[4] == 0x7F)
            seen.insert("other address");
        else if (a.size() == 7 && a[0] == 0x50 && a[6] != makeFrame(a[2], {a[3], a[4], a[5]}).back())
            seen.insert("corrupted");
        else if (a.size() == 7 && a[0] == 0x50 && a[2] == 0x84)
            seen.insert("answered");
    }
    // All six outcomes must occur within 24 writes for seed 11; the list must repeat exactly for
    // that seed and differ for seed 12.
    EXPECT_EQ(seen, (std::set<std::string>{"nak", "no reply", "refused", "other address", "corrupted", "answered"}));
    EXPECT_EQ(pattern(11), first);
    EXPECT_NE(pattern(12), first);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteReplyTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Pipelined" : "Confirmed"; });

// Timing is checked on the radio's own schedule (when each piece was due),
// never on when this test's thread happened to read it: a loaded machine
// delays a reader, not the schedule.
TEST_F(RadioTest, EveryTimingModeDeliversTheSameBytes)
{
    startRadio();
    // The default settings give the reference; every mode below must deliver exactly these bytes.
    const Bytes reference = line->exchange(kSerialQuery).answer;
    ASSERT_EQ(reference, kSerialAnswer);
    // One character time in nanoseconds, the least gap allowed between paced or bytewise pieces.
    constexpr std::int64_t kCharNs = 1041667;
    for (const bool pace : {false, true}) {
        for (const Timing timing : {Timing::Burst, Timing::Late, Timing::Bytewise, Timing::Split}) {
            SCOPED_TRACE(std::string(timingName(timing)) + (pace ? " paced" : ""));
            radio->setPace(pace);
            radio->setTiming(timing, 40);
            // Cleared before sending so the log starts with this request's echo, which
            // answerPieces relies on; 40 above is the Late hold-back in milliseconds.
            radio->clearLinePieces();
            line->send(kSerialQuery);
            ASSERT_EQ(line->read(kSerialQuery.size()), kSerialQuery);
            ASSERT_EQ(line->read(reference.size()), reference);
            const auto pieces = answerPieces(kSerialQuery.size());
            Bytes planned;
            for (const auto& p : pieces)
                planned = planned + p.bytes;
            ASSERT_EQ(planned, reference) << "the schedule holds exactly the answer, in order";
            // Scheduled gaps between consecutive pieces in nanoseconds; an answer in one piece has
            // none.
            std::vector<std::int64_t> gaps;
            for (std::size_t i = 1; i < pieces.size(); ++i)
                gaps.push_back(pieces[i].atNs - pieces[i - 1].atNs);
            if (pace) {
                EXPECT_EQ(pieces.size(), reference.size()) << "paced: one byte at a time";
                for (const auto gap : gaps)
                    EXPECT_GE(gap, kCharNs);
            }
            switch (timing) {
            case Timing::Burst:
                if (!pace) {
                    EXPECT_EQ(pieces.size(), 1u) << "acknowledgement and reply in one write";
                }
                break;
            case Timing::Late:
                ASSERT_GE(pieces.size(), 2u);
                EXPECT_EQ(pieces[0].bytes, Bytes{0x50});
                EXPECT_GE(gaps[0], 40'000'000) << "the reply is held back 40 ms";
                break;
            case Timing::Bytewise:
                EXPECT_EQ(pieces.size(), reference.size());
                for (const auto gap : gaps)
                    EXPECT_GE(gap, kCharNs);
                break;
            case Timing::Split:
                EXPECT_GT(pieces.size(), 1u) << "the answer is cut";
                if (!pace) {
                    for (const auto gap : gaps)
                        EXPECT_GE(gap, 1'000'000);
                }
                break;
            }
            // Nothing may follow, or it would be read as part of the next mode's echo.
            EXPECT_EQ(line->readUntilQuiet(30ms), Bytes{});
        }
    }
}

TEST_F(RadioTest, PacingHoldsTheEchoToLineSpeed)
{
    startRadio(optionsWith([](RadioOptions& o) { o.pace = true; }));
    // Pacing starts on and is switched off for the second round through setPace, on the same
    // radio.
    const Bytes request = writeFrame(0x001000, countingBytes(64, 0));
    ASSERT_EQ(request.size(), 72u);
    for (const bool pace : {true, false}) {
        SCOPED_TRACE(pace ? "paced" : "unpaced");
        radio->setPace(pace);
        radio->clearLinePieces();
        line->send(request);
        ASSERT_EQ(line->read(request.size()), request);
        EXPECT_EQ(line->read(7), Bytes{0x50} + writeReply(0x84, 0x001000));
        const auto pieces = radio->linePieces();
        std::vector<SimulatedRadio::LinePiece> echo;
        std::size_t bytes = 0;
        // Pieces are taken until they cover the 72 echoed bytes; the check below fails if one
        // piece holds both echo and answer.
        for (const auto& p : pieces) {
            if (bytes >= request.size())
                break;
            echo.push_back(p);
            bytes += p.bytes.size();
        }
        ASSERT_EQ(bytes, request.size()) << "the echo shares no piece with the answer";
        if (pace) {
            ASSERT_EQ(echo.size(), request.size()) << "paced: the echo goes byte by byte";
            EXPECT_GE(echo.back().atNs - echo.front().atNs, 71 * 1041667) << "72 bytes take 71 character times after the first";
        } else {
            EXPECT_LT(echo.size(), request.size()) << "unpaced: the echo goes as it came";
        }
    }
}

TEST_F(RadioTest, RefusesBadFramesWithoutActing)
{
    startRadio();
    Bytes badWrite = writeFrame(0x003000, {1, 2, 3});
    // Flipping the checksum's low bit spoils an otherwise well-formed write.
    badWrite.back() ^= 0x01;
    const Bytes cases[] = {
        {0xF2, 0x23, 0x01, 0xE8},                   // checksum off by one
        badWrite,                                   // checksum wrong: nothing stored
        makeFrame(kOpMemoryWrite, {0x00, 0x10}),    // too short to hold an address
        makeFrame(kOpMemoryRead, {4, 0, 0x10}),     // read without its full address
        makeFrame(kOpSerialWrite, textBytes("ABC")),
        {0x3F, 0x00, 0x00},                         // extended size of 0
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(::testing::PrintToString(request));
        expectOnLine(request, true, {0x60});
    }
    // Refused frames change nothing: memory stays empty, the serial keeps its default, and each
    // recorded frame is unacknowledged. A valid query afterwards must still be answered and
    // recorded as acknowledged.
    EXPECT_TRUE(radio->memory().empty());
    EXPECT_EQ(radio->serial(), "ABCDEFGHIJ");
    ASSERT_TRUE(radio->waitForFrames(std::size(cases), 1s));
    for (const auto& record : radio->frames())
        EXPECT_FALSE(record.acknowledged);
    expectOnLine(kSerialQuery, true, kSerialAnswer);
    EXPECT_TRUE(radio->frames().back().acknowledged);
}

TEST_F(RadioTest, GivesUpAFrameThatStopsArriving)
{
    startRadio();
    const Bytes head{0xFF, 0x17, 0x00, 0x44, 0x00, 0x10};  // announces 72 bytes
    radio->clearLinePieces();
    line->send(head);
    // The six bytes are echoed, then one nak once the rest stops coming.
    EXPECT_EQ(line->read(head.size() + 1), head + Bytes{0x60});
    const auto pieces = radio->linePieces();
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.back().bytes, Bytes{0x60});
    // Refused only after 20 ms in which the rest of the frame did not come.
    EXPECT_GE(pieces.back().atNs - pieces[pieces.size() - 2].atNs, 20'000'000);
    // The abandoned frame is not counted, and the next query is parsed from a fresh start.
    EXPECT_EQ(radio->frameCount(), 0u);
    expectOnLine(kSerialQuery, true, kSerialAnswer);
}

struct Step {
    Bytes request;
    bool echo;
    Bytes answer;
    // Zero skips the timing check.
    int minReplyDelayMs = 0;  // from the acknowledgement to the reply's first byte
};

struct FaultCase {
    const char* rule;
    std::vector<Step> steps;
    // Optional check on the radio's state after all steps; empty means none.
    std::function<void(const SimulatedRadio&)> check;
};

// Bytes 01 to 08 at 0x001000 to 0x001007, so address rules at 0x1007 and 0x1008 fall just inside
// and just outside it.
const Bytes kWrite1000 = writeFrame(0x001000, countingBytes(8, 1));
const Bytes kWrite2000 = writeFrame(0x002000, {0xAA, 0x55});

std::vector<FaultCase> faultCases()
{
    const Bytes ack{0x50};
    // The serial answer with its last byte, the frame checksum, raised by one: what the
    // bad-checksum case expects.
    Bytes badSerial = kSerialAnswer;
    badSerial.back() = static_cast<std::uint8_t>(badSerial.back() + 1);
    // Each case gives a rule and the exact bytes each step must bring. fail-write at 0x1007
    // refuses the whole write with 0x85 naming that address, leaving 0x001000 at FF, while the
    // next write is stored; corrupt-write at 0x1001 answers normally but stores FD where 02 was
    // sent; lost-ack sends nothing after the echo and stores nothing, while lost-reply sends only
    // 0x50 and stores the data.
    return {
        {"nak:frame=2", {{kSerialQuery, true, kSerialAnswer}, {kSerialQuery, true, {0x60}}, {kSerialQuery, true, kSerialAnswer}}, {}},
        {"nak:count=2,opcode=0x23",
         {{kSoftpotOneRead, true, kSoftpotOneAnswer}, {kSerialQuery, true, {0x60}}, {kSerialQuery, true, {0x60}},
          {kSerialQuery, true, kSerialAnswer}},
         {}},
        {"nak:opcode=0x20", {{kSerialQuery, true, kSerialAnswer}, {kSoftpotOneRead, true, {0x60}}}, {}},
        {"nak:frame=1", {{kWrite1000, true, {0x60}}},
         [](const SimulatedRadio& r) { EXPECT_TRUE(r.memory().empty()); }},
        {"bad-checksum:frame=1", {{kSerialQuery, true, badSerial}, {kSerialQuery, true, kSerialAnswer}}, {}},
        {"lost-ack:frame=1", {{kWrite1000, true, {}}, {kSerialQuery, true, kSerialAnswer}},
         [](const SimulatedRadio& r) { EXPECT_TRUE(r.memory().empty()); }},
        {"lost-reply:frame=1", {{kWrite1000, true, ack}, {kSerialQuery, true, kSerialAnswer}},
         [](const SimulatedRadio& r) { EXPECT_EQ(r.readMemory(0x001000, 2), (Bytes{1, 2})); }},
        {"late-reply:opcode=0x23,delay=300", {{kSerialQuery, true, kSerialAnswer, 300}}, {}},
        {"wrong-address", {{kSoftpotOneRead, true, kSoftpotOneAnswer}, {kWrite1000, true, ack + writeReply(0x84, 0x7F7F7F)}}, {}},
        {"wrong-id:count=1",
         {{kSerialQuery, true, kSerialAnswer}, {kSoftpotOneRead, true, ack + makeFrame(0x8A, {2, 0x00, 0x12, 0xAB, 0xCD})},
          {kSoftpotOneRead, true, kSoftpotOneAnswer}},
         {}},
        {"fail-write:address=0x1007",
         {{kWrite1000, true, ack + writeReply(0x85, 0x001007)}, {kWrite2000, true, ack + writeReply(0x84, 0x002000)}},
         [](const SimulatedRadio& r) {
             EXPECT_EQ(r.readMemory(0x001000, 1), Bytes{0xFF});
             EXPECT_EQ(r.readMemory(0x002000, 2), (Bytes{0xAA, 0x55}));
         }},
        {"fail-write:address=0x1008", {{kWrite1000, true, ack + writeReply(0x84, 0x001000)}}, {}},
        // Answered as stored, one byte stored wrong: only reading back finds it.
        {"corrupt-write:address=0x1001", {{kWrite1000, true, ack + writeReply(0x84, 0x001000)}},
         [](const SimulatedRadio& r) { EXPECT_EQ(r.readMemory(0x001000, 2), (Bytes{1, 0xFD})); }},
        {"unsupported:opcode=0x23", {{kSerialQuery, true, ack + makeFrame(0x86, {0x23})}, {kSoftpotOneRead, true, kSoftpotOneAnswer}}, {}},
        {"silent:frame=2", {{kSerialQuery, true, kSerialAnswer}, {kSerialQuery, true, {}}, {kSoftpotOneRead, true, {}}}, {}},
        {"mute:frame=1", {{kSerialQuery, true, {}}, {kSerialQuery, false, {}}}, {}},
        {"mute", {{kSerialQuery, false, {}}}, {}},
    };
}

// Lets gtest print a case by its rule text.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.rule; }

class FaultTest : public RadioTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ShowsOnTheLine)
{
    const FaultCase& c = GetParam();
    std::string error;
    // Every rule must parse; the error text is shown if one does not.
    const auto fault = FaultRule::parse(c.rule, &error);
    ASSERT_TRUE(fault) << error;
    startRadio(optionsWith([&](RadioOptions& o) { o.faults = {*fault}; }));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const Step& step = c.steps[i];
        // Cleared before each step so answerPieces can split this step's echo from its answer.
        radio->clearLinePieces();
        expectOnLine(step.request, step.echo, step.answer);
        // For a delayed reply, the scheduled gap from the acknowledgement piece to the reply's
        // first piece must be at least the delay.
        if (step.minReplyDelayMs > 0) {
            const auto pieces = answerPieces(step.request.size());
            ASSERT_GE(pieces.size(), 2u);
            EXPECT_EQ(pieces[0].bytes, Bytes{0x50});
            EXPECT_GE(pieces[1].atNs - pieces[0].atNs, std::int64_t{step.minReplyDelayMs} * 1'000'000);
        }
    }
    if (c.check)
        c.check(*radio);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultTest, ::testing::ValuesIn(faultCases()), [](const auto& p) {
    // Test names take only letters, digits and underscores, so every other character becomes '_':
    // nak:frame=2 becomes nak_frame_2.
    std::string name = p.param.rule;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST_F(RadioTest, RateFaultsRepeatWithTheSeed)
{
    // Restarts the radio with the seed and a nak rate of 0.5, writing A for each answered query
    // and N for each refused one.
    const auto pattern = [this](std::uint64_t seed) {
        startRadio(optionsWith([&](RadioOptions& o) {
            o.seed = seed;
            o.faults = {*FaultRule::parse("nak:rate=0.5", nullptr)};
        }));
        std::string acks;
        for (int i = 0; i < 24; ++i) {
            const auto result = line->exchange(kSerialQuery);
            EXPECT_TRUE(result.answer == kSerialAnswer || result.answer == Bytes{0x60});
            acks += result.answer.front() == 0x50 ? 'A' : 'N';
        }
        return acks;
    };
    const std::string first = pattern(7);
    // The same seed repeats the pattern exactly; it must hold both outcomes, and another seed must
    // give a different one.
    EXPECT_EQ(pattern(7), first);
    EXPECT_NE(first.find('A'), std::string::npos);
    EXPECT_NE(first.find('N'), std::string::npos);
    EXPECT_NE(pattern(8), first);
}

TEST_F(RadioTest, SurvivesGarbageAndStillAnswers)
{
    startRadio();
    // A fixed seed makes the garbage the same on every run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> chunk(1, 64);
    std::size_t sent = 0;
    std::size_t received = 0;
    while (sent < 4000) {
        Bytes bytes(static_cast<std::size_t>(chunk(random)));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(byte(random));
        line->send(bytes);
        sent += bytes.size();
        // Reading with a 1 ms wait between sends drains the echo as it comes; the final quiet read
        // collects the rest.
        received += line->read(4096, 1ms).size();
    }
    received += line->readUntilQuiet(150ms).size();
    // Every byte sent is echoed and frames found in the noise add answers, so at least as many
    // bytes must return.
    EXPECT_GE(received, sent) << "every byte is echoed, answers come on top";
    EXPECT_GT(radio->frameCount(), 0u);
    expectOnLine(kModelQuery, true, kModelAnswer);
}

TEST_F(RadioTest, CloseFaultTakesTheLineDownMidFrame)
{
    // The rule cuts the line after three answer bytes of a serial query only, so the softpot read
    // before it is answered in full.
    startRadio(optionsWith([](RadioOptions& o) { o.faults = {*FaultRule::parse("close:after=3,opcode=0x23", nullptr)}; }));
    expectOnLine(kSoftpotOneRead, true, kSoftpotOneAnswer);
    line->send(kSerialQuery);
    // The echo and exactly the first three answer bytes arrive; then read meets the end, and both
    // sides report the line closed.
    EXPECT_EQ(line->read(kSerialQuery.size() + 3), kSerialQuery + Bytes(kSerialAnswer.begin(), kSerialAnswer.begin() + 3));
    EXPECT_EQ(line->read(1), Bytes{});
    EXPECT_TRUE(line->ended());
    EXPECT_TRUE(radio->lineClosed());
}

TEST_F(RadioTest, ToolMayCloseAndReopenTheDevice)
{
    startRadio();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Replacing line closes the old descriptor before the same device is opened again.
        line = std::make_unique<SlaveLine>(radio->devicePath());
        expectOnLine(kSerialQuery, true, kSerialAnswer);
    }
    radio->stop();
    radio->start();
    // devicePath is read again after the restart rather than reused.
    line = std::make_unique<SlaveLine>(radio->devicePath());
    expectOnLine(kSoftpotOneRead, true, kSoftpotOneAnswer);
}

TEST_F(RadioTest, RecordsFramesAndWakesWaiters)
{
    startRadio();
    // Two frames in one write must be split and recorded separately, in order.
    line->send(kSerialQuery + kWrite1000);
    ASSERT_TRUE(radio->waitForFrames(2, 2s));
    const auto records = radio->frames();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].bytes, kSerialQuery);
    EXPECT_EQ(records[1].bytes, kWrite1000);
    EXPECT_TRUE(records[1].acknowledged);
    EXPECT_LE(records[0].atMs, records[1].atMs);
    radio->clearFrames();
    EXPECT_EQ(radio->frameCount(), 0u);
    // clearFrames empties the record, so waiting for one frame now times out and returns false.
    EXPECT_FALSE(radio->waitForFrames(1, 50ms));
}

TEST(RadioDump, WritesContiguousRunsSixteenBytesALine)
{
    SimulatedRadio radio(optionsWith([](RadioOptions& o) {
        o.serial = "SN01234567";
        o.tempComp = 0x00001234;
    }));
    // Three runs: 18 bytes from 0x001000, two at 0x002000 and one at the top address 0xFFFFFF.
    radio.writeMemory(0x001000, countingBytes(18, 0));
    radio.writeMemory(0x002000, {0xAA, 0x55});
    radio.writeMemory(0xFFFFFF, {0x7E});
    // Headers give the serial and the temp comp as eight hex digits; each run starts a new line at
    // its address and 16 bytes fill a line, so 18 bytes at 0x001000 give a full line and then
    // 001010 with two.
    const std::string expected =
        "# serial SN01234567\n"
        "# tempcomp 00001234\n"
        "001000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
        "001010: 10 11\n"
        "002000: AA 55\n"
        "FFFFFF: 7E\n";
    EXPECT_EQ(radio.dumpText(), expected);
    const std::string path = ::testing::TempDir() + "radio_dump_test.txt";
    ASSERT_TRUE(radio.writeDump(path));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected);
    std::remove(path.c_str());
    // A path in a directory that does not exist makes writeDump return false.
    EXPECT_FALSE(radio.writeDump("/nonexistent-dir/dump.txt"));
}

TEST(FaultRuleParse, AcceptsTheDocumentedForms)
{
    // Each text with the canonical form toString gives back: no condition prints as always,
    // late-reply gets delay=2500 by default, and opcode=16 prints as 0x10.
    const std::pair<const char*, const char*> good[] = {
        {"nak:frame=3", "nak:frame=3"},
        {"nak", "nak:always"},
        {"fail-write:address=0x1040", "fail-write:always,address=0x1040"},
        {"fail-write-later:count=1,address=0x1040", "fail-write-later:count=1,address=0x1040"},
        {"late-reply:opcode=0x23,delay=300", "late-reply:always,opcode=0x23,delay=300"},
        {"late-reply", "late-reply:always,delay=2500"},
        {"nak:rate=0.2", "nak:rate=0.2"},
        {"close:count=2,after=0", "close:count=2,after=0"},
        {"corrupt-write:count=1,address=0x120", "corrupt-write:count=1,address=0x120"},
        {"mute:always,opcode=16", "mute:always,opcode=0x10"},
        {"alter:frame=40,address=0x1000", "alter:frame=40,address=0x1000"},
    };
    for (const auto& [text, canonical] : good) {
        std::string error;
        const auto rule = FaultRule::parse(text, &error);
        ASSERT_TRUE(rule) << text << ": " << error;
        EXPECT_EQ(rule->toString(), canonical);
    }
    for (const auto kind : FaultRule::allKinds()) {
        const std::string name = FaultRule::kindName(kind);
        // Four kinds need an address and are parsed with address=1; every other kind must parse by
        // its bare name.
        const bool needsAddress = kind == FaultRule::Kind::FailWrite || kind == FaultRule::Kind::FailWriteLater
            || kind == FaultRule::Kind::Alter
            || kind == FaultRule::Kind::CorruptWrite;
        const auto rule = FaultRule::parse(needsAddress ? name + ":address=1" : name, nullptr);
        ASSERT_TRUE(rule) << name;
        EXPECT_EQ(rule->kind, kind);
    }
}

TEST(FaultRuleParse, RejectsWhatItCannotMean)
{
    // Empty text, unknown kinds and keys, frame 0, non-numbers, rates outside 0 to 1, two
    // conditions together, an opcode above 0xFF, an address above 0xFFFFFF, a parameter the kind
    // does not take, a negative after, or a missing address.
    const char* bad[] = {
        "",           "explode",           "nak:",          "nak:frame=0",      "nak:frame=x",
        "nak:rate=1.5", "nak:rate=-0.1",   "nak:count=2,frame=3", "nak:opcode=0x100", "nak:delay=5",
        "fail-write", "fail-write:address=0x1000000", "fail-write-later", "alter", "late-reply:address=1", "close:after=-1", "nak:color=red", "nak:frame=3x",
    };
    for (const char* text : bad) {
        std::string error;
        // Each refusal must also fill in the error text.
        EXPECT_FALSE(FaultRule::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace tolvan::sim::testing
