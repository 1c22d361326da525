/*
 * Runs CommandFlows against a simulated radio and checks three things: what the technician is
 * shown, which frames reach the radio and which FlowResult comes back. The Flows fixture starts
 * the simulator for each test and wraps the connection factory so it counts opens.
 * RecordingReporter captures message boxes, status texts and progress percents. Fault rules set on
 * the radio make writes fail, replies go silent, or commands get a NAK or go unsupported, so each
 * flow's error box and result can be checked. deviceFree is called from inside message callbacks
 * to see whether a flow still holds the port while a box is shown.
 */
#include <gtest/gtest.h>

#include <sys/file.h>

#include "protocol/sbep_frame.h"
#include "archive_fixture.h"
#include "recording_reporter.h"
#include "service/flows.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using tolvan::testing::RecordingReporter;

namespace {

using tolvan::testing::archiveOf;
using tolvan::testing::pattern;

// True when the device can be opened right now (nobody holds it).
bool deviceFree(const std::string& path)
{
    // Opening succeeds only when nobody holds the device. Only PortInUseError counts as held; any
    // other exception escapes and fails the test.
    try {
        cominit probe(path);
        return true;
    } catch (const PortInUseError&) {
        return false;
    }
}

class Flows : public ::testing::Test {
protected:
    void SetUp() override { radio.start(); }
    void TearDown() override { radio.stop(); }

    // Each connection the flow asks for adds one to opened, so tests can assert that input refused
    // before any port work leaves it at 0.
    ConnectionFactory counted(ConnectionFactory inner)
    {
        return [this, inner] {
            ++opened;
            return inner();
        };
    }
    ConnectionFactory toRadio() { return counted(deviceConnection(radio.devicePath())); }
    // Points at a path that cannot be opened, to drive the refused and port-unavailable outcomes.
    ConnectionFactory nowhere() { return counted(deviceConnection("/nonexistent/tty")); }

    // Matches the exact bytes of every recorded frame; used to prove that no reset frame was sent.
    bool sawFrame(const std::vector<std::uint8_t>& bytes)
    {
        for (const auto& f : radio.frames())
            if (f.bytes == bytes)
                return true;
        return false;
    }

    sim::SimulatedRadio radio;
    RecordingReporter shown;
    int opened = 0;
};

// The exact bytes these tests expect as the closing reset of a successful programming run.
const std::vector<std::uint8_t> kResetFrame{0xF1, 0x10, 0xFE};

}  // namespace

TEST_F(Flows, ProgramWritesEveryRecordReportsThenResets)
{
    // Record sizes 10, 190 and 0 add up to 200 bytes, which the percent check below relies on.
    const ArchiveCheck a = archiveOf({{0x1000, pattern(10, 1)}, {0x2000, pattern(190, 2)}, {0x3000, {}}});
    std::size_t framesAtBox = 0;
    // Remembers how many frames the radio had when the success box appeared, so the reset's
    // position relative to the box can be checked.
    shown.onMessage = [&](const std::string&) { framesAtBox = radio.frameCount(); };
    CommandFlows flows(shown, toRadio());
    const FlowResult r = flows.programCodeplug(a);
    ASSERT_TRUE(r.ok()) << r.detail;

    ASSERT_EQ(shown.messages().size(), 1u);
    EXPECT_EQ(shown.messages()[0].text, texts::kProgrammed);
    EXPECT_EQ(shown.messages()[0].caption, texts::kNote);
    EXPECT_EQ(shown.messages()[0].kind, MessageKind::Information);
    EXPECT_EQ(shown.statuses(), std::vector<std::string>{texts::kCodeplugStatus});
    EXPECT_EQ(radio.readMemory(0x1000, 10), pattern(10, 1));
    EXPECT_EQ(radio.readMemory(0x2000, 190), pattern(190, 2));

    // The reset goes out only after the technician closed the success box.
    ASSERT_TRUE(radio.waitForFrames(framesAtBox + 1, std::chrono::seconds(5)));
    // The frame just before the box is not the reset, and the frame after it is. The reset
    // therefore follows the box and did not precede it.
    EXPECT_FALSE(std::vector<std::uint8_t>(kResetFrame) == radio.frames()[framesAtBox - 1].bytes);
    EXPECT_EQ(radio.frames().back().bytes, kResetFrame);

    // Progress is the share of bytes written: 10 of 200 bytes is 5 %, not "record 1".
    const auto percents = shown.percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    // The first record of 10 bytes out of 200 gives 10 * 100 / 200 = 5.
    EXPECT_EQ(percents[1], 5);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(Flows, ProgramOfZeroRecordsStillReportsAndResets)
{
    CommandFlows flows(shown, toRadio());
    // An archive with no records still shows the success box and still sends the reset.
    EXPECT_TRUE(flows.programCodeplug(archiveOf({})).ok());
    EXPECT_EQ(shown.messages().at(0).text, texts::kProgrammed);
    ASSERT_TRUE(radio.waitForFrames(1, std::chrono::seconds(5)));
    EXPECT_EQ(radio.frames().back().bytes, kResetFrame);
}

TEST_F(Flows, ProgramFailuresEndInTheFixedTextWithNoReset)
{
    const ArchiveCheck a = archiveOf({{0x1000, pattern(64, 1)}, {0x2000, pattern(100, 2)}});
    struct Case {
        const char* name;
        bool radioThere;
        FlowResult::Outcome outcome;
        int record;
    };
    // There are two failure paths. An unopenable port gives Refused at record 0, and a write fault
    // gives Failed at record 2. Both end in the same error box with no status text and no reset.
    for (const Case c : {Case{"no radio", false, FlowResult::Outcome::Refused, 0},
                         Case{"write fails in record 2", true, FlowResult::Outcome::Failed, 2}}) {
        SCOPED_TRACE(c.name);
        shown.shown.clear();
        radio.clearFrames();
        std::string error;
        // The fault is set in both cases, but it can only fire when frames are sent. 0x2040 is 64
        // bytes into the second record, so that record's first 64-byte frame is accepted and the
        // next one fails.
        radio.setFaults({*sim::FaultRule::parse("fail-write:address=0x2040", &error)});
        CommandFlows flows(shown, c.radioThere ? toRadio() : nowhere());
        const FlowResult r = flows.programCodeplug(a);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.record, c.record);
        ASSERT_EQ(shown.messages().size(), 1u);
        EXPECT_EQ(shown.messages()[0].text, texts::kCannotProgram);
        EXPECT_EQ(shown.messages()[0].caption, texts::kError);
        EXPECT_EQ(shown.messages()[0].kind, MessageKind::Exclamation);
        EXPECT_TRUE(shown.statuses().empty());
        EXPECT_FALSE(sawFrame(kResetFrame));
        if (c.radioThere) {
            EXPECT_EQ(r.errorCode, 6206);
            EXPECT_EQ(r.address, 0x2040);
            EXPECT_NE(r.detail.find("record 2"), std::string::npos) << r.detail;
            // Frames the radio acknowledged stay written; the failed one is not.
            EXPECT_EQ(radio.readMemory(0x1000, 64), pattern(64, 1));
            EXPECT_EQ(radio.readMemory(0x2000, 64), pattern(64, 2));
        }
        // After either failure the port must already be released.
        EXPECT_TRUE(deviceFree(radio.devicePath())) << "the connection must be closed";
    }
}

TEST_F(Flows, RefusedArchiveSendsNothing)
{
    // A failed archive check is refused before any connection: opened stays 0, no frame is sent,
    // and the detail names the archive line.
    ArchiveCheck bad;
    bad.ok = false;
    bad.line = 4;
    bad.problem = "data line shorter than 2*L characters";
    CommandFlows flows(shown, toRadio());
    const FlowResult r = flows.programCodeplug(bad);
    EXPECT_EQ(r.outcome, FlowResult::Outcome::Refused);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(radio.frameCount(), 0u);
    EXPECT_EQ(shown.messages().at(0).text, texts::kCannotProgram);
    EXPECT_NE(r.detail.find("line 4"), std::string::npos);
}

TEST_F(Flows, ReadSerialNumberShowsItInTheStatusBar)
{
    CommandFlows flows(shown, toRadio());
    std::string serial;
    ASSERT_TRUE(flows.readSerialNumber(&serial).ok());
    // The status text is "Radio Serial No. :" followed directly by the serial, and no box is
    // shown.
    EXPECT_EQ(serial, "ABCDEFGHIJ");
    EXPECT_EQ(shown.statuses(), std::vector<std::string>{"Radio Serial No. :ABCDEFGHIJ"});
    EXPECT_TRUE(shown.messages().empty());

    std::string error;
    // With "silent" the radio stops answering, so the read fails with kCannotReadSerial and no
    // status text.
    radio.setFaults({*sim::FaultRule::parse("silent", &error)});
    shown.shown.clear();
    EXPECT_EQ(flows.readSerialNumber().outcome, FlowResult::Outcome::Failed);
    EXPECT_EQ(shown.messages().at(0).text, texts::kCannotReadSerial);
    EXPECT_TRUE(shown.statuses().empty());
}

TEST_F(Flows, TempCompReadStoresTheValueOrKeepsTheOldOne)
{
    radio.setTempComp(0x0000ABCD);
    radioStorage storage;
    CommandFlows flows(shown, toRadio());
    ASSERT_TRUE(flows.readTempComp(storage).ok());
    // 0x0000ABCD is stored as 0xABCD, and its text form is "abcd".
    EXPECT_EQ(storage.getTempCompValue(), 0xABCD);
    EXPECT_EQ(CommandFlows::tempCompText(storage.getTempCompValue()), "abcd");

    std::string error;
    radio.setFaults({*sim::FaultRule::parse("unsupported", &error)});
    EXPECT_FALSE(flows.readTempComp(storage).ok());
    // A failed read leaves the previously stored value in place.
    EXPECT_EQ(storage.getTempCompValue(), 0xABCD);
    EXPECT_EQ(shown.messages().at(0).text, texts::kTempCompNotRead);
    EXPECT_EQ(shown.messages().at(0).caption, texts::kError);
}

TEST_F(Flows, TempCompTextIsPlainLowerCaseHex)
{
    EXPECT_EQ(CommandFlows::tempCompText(0xAB), "ab");
    EXPECT_EQ(CommandFlows::tempCompText(0), "0");
    // The text is lower-case hex with no padding. A value with bit 31 set prints as eight unsigned
    // digits, not as a negative number.
    EXPECT_EQ(CommandFlows::tempCompText(static_cast<int>(0x80000001u)), "80000001");
}

TEST_F(Flows, TempCompWriteChecksTheEntryThenSendsTheBytesInTypedOrder)
{
    CommandFlows flows(shown, toRadio());
    // These entries are refused: four digits is too short, nine is too long, and G is not hex.
    // Each one gets a note box before any connection is opened.
    for (const char* bad : {"12AB", "0012ABCDE", "0012ABCG"}) {
        shown.shown.clear();
        EXPECT_EQ(flows.writeTempComp(bad).outcome, FlowResult::Outcome::Refused);
        EXPECT_EQ(shown.messages().at(0).caption, texts::kNote) << bad;
    }
    EXPECT_EQ(shown.messages().at(0).text, texts::kTempCompDigits);
    EXPECT_EQ(opened, 0);

    // Upper- and lower-case entries give the same frame. Data bytes 2 to 7 of the first frame are
    // 01 01, followed by the typed digits in order as 00 12 AB CD.
    for (const char* typed : {"0012ABCD", "0012abcd"}) {
        radio.clearFrames();
        shown.shown.clear();
        bool heldDuringBox = false;
        // On success, the port is still held while the box is shown.
        shown.onMessage = [&](const std::string&) { heldDuringBox = !deviceFree(radio.devicePath()); };
        ASSERT_TRUE(flows.writeTempComp(typed).ok());
        EXPECT_EQ(shown.messages().at(0).text, texts::kTempCompWritten);
        EXPECT_TRUE(heldDuringBox) << "the port stays open until the box is closed";
        ASSERT_GE(radio.frameCount(), 1u);
        const auto f = radio.frames()[0].bytes;
        EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 2, f.begin() + 8),
                  (std::vector<std::uint8_t>{0x01, 0x01, 0x00, 0x12, 0xAB, 0xCD}));
        EXPECT_EQ(radio.tempComp(), 0x0012ABCDu);
    }

    std::string error;
    radio.setFaults({*sim::FaultRule::parse("nak", &error)});
    shown.shown.clear();
    bool freeDuringBox = false;
    // On a NAK, the port is already free when the error box appears.
    shown.onMessage = [&](const std::string&) { freeDuringBox = deviceFree(radio.devicePath()); };
    EXPECT_EQ(flows.writeTempComp("00000001").outcome, FlowResult::Outcome::Failed);
    EXPECT_EQ(shown.messages().at(0).text, texts::kTempCompWriteError);
    EXPECT_TRUE(freeDuringBox) << "the connection is gone before the error box";
}

TEST_F(Flows, SerialNumberProgramming)
{
    CommandFlows flows(shown, toRadio());
    // Nine characters is refused before any port is opened. The ten-character entry below is
    // accepted with its leading spaces and lower case kept as typed.
    EXPECT_EQ(flows.writeSerialNumber("ABCDEFGHI").outcome, FlowResult::Outcome::Refused);
    EXPECT_EQ(shown.messages().at(0).text, texts::kSerialLength);
    EXPECT_EQ(shown.messages().at(0).caption, texts::kEntryError);
    EXPECT_EQ(shown.messages().at(0).kind, MessageKind::Exclamation);
    EXPECT_EQ(opened, 0);

    shown.shown.clear();
    ASSERT_TRUE(flows.writeSerialNumber("  lower ok").ok());
    EXPECT_EQ(radio.serial(), "  lower ok");
    EXPECT_EQ(shown.messages().at(0).text, texts::kSerialProgrammed);

    shown.shown.clear();
    // An unopenable port gives Refused. The box has the caption " WARNING" with its leading space,
    // and the kind Information.
    CommandFlows noPort(shown, nowhere());
    EXPECT_EQ(noPort.writeSerialNumber("0123456789").outcome, FlowResult::Outcome::Refused);
    EXPECT_EQ(shown.messages().at(0).text, texts::kPortUnavailable);
    EXPECT_EQ(shown.messages().at(0).caption, " WARNING");
    EXPECT_EQ(shown.messages().at(0).kind, MessageKind::Information);

    std::string error;
    radio.setFaults({*sim::FaultRule::parse("nak", &error)});
    shown.shown.clear();
    // After a NAK, the radio still holds the serial from the successful write.
    EXPECT_EQ(flows.writeSerialNumber("0123456789").outcome, FlowResult::Outcome::Failed);
    EXPECT_EQ(shown.messages().at(0).text, texts::kRadioCommunicationError);
    EXPECT_EQ(radio.serial(), "  lower ok");
}

TEST_F(Flows, VerifyNamesTheFirstDifferingAddress)
{
    const ArchiveCheck a = archiveOf({{0x100, pattern(70, 3)}, {0x400, pattern(5, 4)}});
    CommandFlows flows(shown, toRadio());
    ASSERT_TRUE(flows.programCodeplug(a).ok());
    shown.shown.clear();
    EXPECT_TRUE(flows.verifyCodeplug(a).ok());
    EXPECT_EQ(shown.messages().at(0).text, texts::kVerified);

    auto bytes = pattern(5, 4);
    // Flipping byte 3 of the second record makes the first difference 0x400 + 3 = 0x403, in record
    // 2.
    bytes[3] ^= 0xFF;
    radio.writeMemory(0x400, bytes);
    shown.shown.clear();
    const FlowResult r = flows.verifyCodeplug(a);
    EXPECT_EQ(r.outcome, FlowResult::Outcome::Failed);
    EXPECT_EQ(r.address, 0x403);
    EXPECT_EQ(r.record, 2);
    EXPECT_EQ(shown.messages().at(0).text, texts::kVerifyDiffers);
}

TEST_F(Flows, StopRequestEndsProgrammingAndBackupBetweenFramesWithoutReset)
{
    // Three frames' worth in the second record; the stop comes after the first frame of it.
    const ArchiveCheck a = archiveOf({{0x1000, pattern(16, 1)}, {0x2000, pattern(100, 2)}});
    for (bool program : {true, false}) {
        SCOPED_TRACE(program ? "program" : "backup");
        shown.shown.clear();
        radio.clearFrames();
        CommandFlows flows(shown, toRadio());
        // The stop is requested once the radio has seen two frames: record 1's single 16-byte
        // frame and the first frame of record 2.
        flows.setStopRequest([&] { return radio.frameCount() >= 2; });
        std::vector<ArchiveRecord> memory;
        const FlowResult r = program ? flows.programCodeplug(a) : flows.backupCodeplug(a, &memory);
        EXPECT_EQ(r.outcome, FlowResult::Outcome::Interrupted);
        EXPECT_EQ(r.errorClass, texts::kInterruptedClass);
        EXPECT_EQ(r.record, 2);
        EXPECT_NE(r.detail.find(texts::kInterrupted), std::string::npos) << r.detail;
        EXPECT_NE(r.detail.find("record 2"), std::string::npos) << r.detail;
        ASSERT_EQ(shown.messages().size(), 1u);
        EXPECT_EQ(shown.messages()[0].text, program ? texts::kCannotProgram : texts::kCannotBackUp);
        // The frame in progress finished; nothing followed it, no reset.
        const std::size_t sent = radio.frameCount();
        // Fewer than five frames means the flow did not go on through the rest of record 2.
        EXPECT_LT(sent, 5u);
        EXPECT_FALSE(sawFrame(kResetFrame));
        EXPECT_TRUE(deviceFree(radio.devicePath()));
        if (program) {
            // Frames accepted before the stop stay in the radio's memory.
            EXPECT_EQ(radio.readMemory(0x1000, 16), pattern(16, 1));
        }
    }
}
