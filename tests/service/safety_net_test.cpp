/*
 * Checks CommandFlows::programWithSafetyNet and the verify and backup commands against a simulated
 * radio. Before each test, the radio's memory at 0x1000 and 0x2000 is seeded. The fixture replaces
 * options.saveBackup with a lambda that snapshots the frames sent so far, the image and the
 * identity, and fails with saveError when that is set. PhaseReporter records the phases in order
 * and calls onPhase with a count, which tests use to change the radio's memory or serial in the
 * middle of a run. writesIn and resetSent then read the recorded frames to tell what actually
 * reached the radio.
 */
#include <gtest/gtest.h>

#include "protocol/sbep_frame.h"
#include "archive_fixture.h"
#include "recording_reporter.h"
#include "service/flows.h"
#include "sim/simulated_radio.h"

using namespace tolvan;

namespace {

using tolvan::testing::archiveOf;
using tolvan::testing::pattern;

// Write frames carry 0x17 as their second byte; the reset is matched as these three whole bytes.
constexpr std::uint8_t kWriteOpcode = 0x17;
const std::vector<std::uint8_t> kResetFrame{0xF1, 0x10, 0xFE};

// Records what was shown, the phases in order, and runs a hook on each phase.
class PhaseReporter : public tolvan::testing::RecordingReporter {
public:
    // The count passed to onPhase is 1-based, so the second "identity" phase arrives with n of 2.
    void phase(const std::string& name) override
    {
        phases.push_back(name);
        if (onPhase)
            onPhase(name, phases.size());
    }
    std::vector<std::string> phases;
    std::function<void(const std::string&, std::size_t)> onPhase;
};

class SafetyNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::RadioOptions o;
        o.serial = "TVN0012345";
        radio = std::make_unique<sim::SimulatedRadio>(o);
        radio->start();
        // What the radio held before: the backup must hold exactly this.
        radio->writeMemory(0x1000, before1);
        radio->writeMemory(0x2000, before2);
        // Returns the backup path on success; with saveError set, it fills *error and returns an
        // empty path. The frame snapshot lets a test prove that no write went out before the save.
        options.saveBackup = [this](const std::vector<ArchiveRecord>& image, const RadioIdentity& id, std::string* error) {
            framesAtSave = radio->frames();
            saved = image;
            savedIdentity = id;
            if (!saveError.empty()) {
                *error = saveError;
                return std::string();
            }
            return std::string("/backups/x.tvn");
        };
    }
    void TearDown() override { radio->stop(); }

    FlowResult run(const ArchiveCheck& a)
    {
        // Each call builds its own CommandFlows on the fixture's reporter and fills the fixture's
        // report.
        CommandFlows flows(shown, deviceConnection(radio->devicePath()));
        return flows.programWithSafetyNet(a, options, &report);
    }
    std::size_t writesIn(const std::vector<sim::SimulatedRadio::FrameRecord>& frames) const
    {
        std::size_t n = 0;
        // Counts frames whose first byte has the high nibble 0xF and whose second byte is the
        // write opcode; the bool adds 0 or 1. The reset F1 10 FE is not counted.
        for (const auto& f : frames)
            n += f.bytes.size() > 1 && (f.bytes[0] & 0xF0) == 0xF0 && f.bytes[1] == kWriteOpcode;
        return n;
    }
    bool resetSent() const
    {
        // Matches the whole frame, so a longer frame that starts with these bytes does not count.
        for (const auto& f : radio->frames())
            if (f.bytes == kResetFrame)
                return true;
        return false;
    }
    std::vector<std::string> messageTexts() const
    {
        std::vector<std::string> out;
        for (const auto& m : shown.messages())
            out.push_back(m.text);
        return out;
    }

    // before2 is longer than the 10-byte record at 0x2000, so a test can check that the backup
    // stops at the record's end.
    const std::vector<unsigned char> before1 = pattern(100, 7);
    const std::vector<unsigned char> before2 = pattern(20, 8);
    // Records overlap: 0x1000..0x1063 and 0x1040..0x107F form one range, 0x2000 another.
    const ArchiveCheck archive = archiveOf({{0x1000, pattern(100, 1)}, {0x1040, pattern(64, 2)}, {0x2000, pattern(10, 3)}});

    std::unique_ptr<sim::SimulatedRadio> radio;
    PhaseReporter shown;
    SafeRunOptions options;
    SafeRunReport report;
    std::vector<sim::SimulatedRadio::FrameRecord> framesAtSave;
    std::vector<ArchiveRecord> saved;
    RadioIdentity savedIdentity;
    std::string saveError;
};

}  // namespace

TEST_F(SafetyNet, BacksUpBeforeWritingThenVerifiesChecksIdentityAndResets)
{
    const FlowResult r = run(archive);
    ASSERT_TRUE(r.ok()) << r.detail;
    EXPECT_EQ(shown.phases, (std::vector<std::string>{"identity", "backup", "write", "verify", "identity"}));
    EXPECT_EQ(messageTexts(), (std::vector<std::string>{texts::kProgrammed, texts::kVerified}));
    EXPECT_EQ(shown.statuses(), std::vector<std::string>{texts::kCodeplugStatus});

    // The backup: the union of the records, each address once, as the radio held it; saved before any write.
    EXPECT_EQ(writesIn(framesAtSave), 0u);
    // Two ranges: 0x1000 through 0x107F, 0x80 bytes joining records 1 and 2, and 10 bytes at
    // 0x2000; only the first 100 bytes of the first range were seeded.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].address, 0x1000);
    EXPECT_EQ(saved[0].data.size(), 0x80u);
    EXPECT_EQ(std::vector<unsigned char>(saved[0].data.begin(), saved[0].data.begin() + 100), before1);
    EXPECT_EQ(saved[1].address, 0x2000);
    // Only the record's 10 bytes are backed up, not all 20 seeded.
    EXPECT_EQ(saved[1].data, std::vector<unsigned char>(before2.begin(), before2.begin() + 10));
    EXPECT_EQ(savedIdentity.serial, "TVN0012345");
    EXPECT_EQ(savedIdentity.tempComp, 0x0012ABCDu);
    EXPECT_EQ(report.backupPath, "/backups/x.tvn");
    EXPECT_TRUE(report.verified);
    EXPECT_TRUE(report.before == report.after);

    // Overlapping records: the radio holds what the archive leaves, and that verifies.
    auto overlap = pattern(100, 1);
    // Record 2 starts 0x40 into record 1, so it overwrites record 1's last 36 bytes (100 − 64);
    // the radio must end with those.
    std::copy_n(pattern(64, 2).begin(), 36, overlap.begin() + 0x40);
    EXPECT_EQ(radio->readMemory(0x1000, 100), overlap);
    EXPECT_EQ(radio->frames().back().bytes, kResetFrame);

    // Progress covers the whole run: backup, write and read-back bytes.
    EXPECT_EQ(CommandFlows::safetyNetBytes(archive, options), 138 + 174 + 138);
    const auto percents = shown.percents();
    ASSERT_FALSE(percents.empty());
    // Progress never goes back and ends at 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(SafetyNet, StepsCanBeLeftOut)
{
    // Without backup and verify, only the write bytes count, and only the programmed note is
    // shown.
    options.backup = false;
    options.verify = false;
    ASSERT_TRUE(run(archive).ok());
    EXPECT_EQ(shown.phases, (std::vector<std::string>{"identity", "write", "identity"}));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(messageTexts(), std::vector<std::string>{texts::kProgrammed});
    EXPECT_EQ(CommandFlows::safetyNetBytes(archive, options), 174);
}

TEST_F(SafetyNet, EachFailureEndsInItsTextWithoutResetAndWritesNothingBeforeTheBackup)
{
    struct Case {
        const char* name;
        std::string fault;              // simulator rule, if any
        std::string saveError;          // the backup cannot be saved
        std::string corruptAt;          // phase before which the radio's memory or identity changes
        FlowResult::Outcome outcome;
        SafeRunReport::Step step;
        const char* text;
        std::size_t writes;             // write frames that reached the radio; retries of a refused one aside
        const char* detail;
    };
    const Case cases[] = {
        {"identity read fails", "silent:opcode=0x23", "", "", FlowResult::Outcome::Failed,
         SafeRunReport::Step::Identity, texts::kCannotProgram, 0, texts::kIdentityReadFailed},
        {"backup read fails", "silent:opcode=0x11", "", "", FlowResult::Outcome::Failed, SafeRunReport::Step::Backup,
         texts::kCannotBackUp, 0, "record 1 of 3, address 0x001000"},
        {"backup cannot be saved", "", "cannot write /x: No space left on device", "", FlowResult::Outcome::Failed,
         SafeRunReport::Step::SaveBackup, texts::kCannotBackUp, 0, "No space left on device"},
        // Record 1's second frame lies wholly under record 2: three frames are written, not four.
        {"write fails", "fail-write:address=0x2000", "", "", FlowResult::Outcome::Failed, SafeRunReport::Step::Write,
         texts::kCannotProgram, 3, "record 3 of 3, address 0x002000"},
        // 2 identity frames, 3 backup reads, 3 writes: the read-back's first frame is the ninth.
        {"read-back fails", "silent:frame=9", "", "", FlowResult::Outcome::Failed, SafeRunReport::Step::Verify,
         texts::kCannotVerify, 3, texts::kVerifyReadFailed},
        {"read-back differs", "", "", "verify", FlowResult::Outcome::Failed, SafeRunReport::Step::Verify,
         texts::kVerifyDiffers, 3, "first difference at address 0x001005 (record 1)"},
        {"serial number changes", "", "", "identity", FlowResult::Outcome::Failed, SafeRunReport::Step::IdentityAfter,
         texts::kCannotProgram, 3, "serial number changed from TVN0012345 to TVN9999999 while programming"},
    };
    // Each case ends by rebuilding the radio, so a fault or corruption from one case does not
    // carry over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        if (!c.fault.empty())
            radio->setFaults({*sim::FaultRule::parse(c.fault, &error)});
        saveError = c.saveError;
        // "verify" changes two bytes at 0x1005 just before the read-back, giving the one
        // difference checked below; "identity" with n above 1 changes the serial only for the
        // second identity read.
        shown.onPhase = [&](const std::string& name, std::size_t n) {
            if (c.corruptAt == "verify" && name == "verify")
                radio->writeMemory(0x1005, {0x01, 0x02});
            if (c.corruptAt == "identity" && name == "identity" && n > 1)
                radio->setSerial("TVN9999999");
        };
        const FlowResult r = run(archive);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(report.failedAt, c.step);
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
        EXPECT_EQ(messageTexts(), std::vector<std::string>{c.text});
        EXPECT_TRUE(shown.statuses().empty());
        // Retries can resend the refused frame, so only a lower bound holds here; record 2 at
        // 0x1040 is fully written, and 0x2000 keeps its seeded bytes.
        if (c.step == SafeRunReport::Step::Write) {
            // However often the refused frame was tried, the ones before it are written and it is not.
            EXPECT_GE(writesIn(radio->frames()), c.writes);
            EXPECT_EQ(radio->readMemory(0x1040, 64), pattern(64, 2));
            EXPECT_EQ(radio->readMemory(0x2000, 10), std::vector<unsigned char>(before2.begin(), before2.begin() + 10));
        } else {
            EXPECT_EQ(writesIn(radio->frames()), c.writes);
        }
        EXPECT_FALSE(resetSent()) << "a radio that failed stays in programming mode";
        // With no write sent, record 1's memory still holds its seeded bytes.
        if (c.writes == 0) {
            EXPECT_EQ(radio->readMemory(0x1000, 100), before1);
        }
        if (c.corruptAt == "verify") {
            ASSERT_EQ(report.differences.size(), 1u);
            EXPECT_EQ(report.differences[0].address, 0x1005);
            EXPECT_EQ(report.differences[0].radio, (std::vector<unsigned char>{0x01, 0x02}));
        }
        // SetUp builds a new radio with seeded memory and a new saveBackup; the reporter is reset
        // by hand, since SetUp leaves it alone.
        TearDown();
        SetUp();
        shown = PhaseReporter();
    }
}

TEST_F(SafetyNet, WrongRadioIsRefusedBeforeAnyBackupOrWrite)
{
    // A serial other than the radio's is refused before any backup or write, and the detail names
    // the serial the radio gave.
    options.requiredSerial = "TVN0000001";
    const FlowResult r = run(archive);
    EXPECT_EQ(r.outcome, FlowResult::Outcome::Refused);
    EXPECT_EQ(report.failedAt, SafeRunReport::Step::WrongRadio);
    EXPECT_EQ(messageTexts(), std::vector<std::string>{texts::kWrongRadio});
    EXPECT_NE(r.detail.find("TVN0012345"), std::string::npos) << r.detail;
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(writesIn(radio->frames()), 0u);

    // The same radio, with its own serial required, then programs.
    options.requiredSerial = "TVN0012345";
    shown = PhaseReporter();
    EXPECT_TRUE(run(archive).ok());
}

// A stop ends the run after the frame in flight; the message and the detail
// name the step that was running, and nothing more goes on the line.
TEST_F(SafetyNet, StopEndsTheRunNamingTheStepUnderWay)
{
    const struct {
        const char* name;
        std::size_t framesBeforeStop;  // frames on the line when the stop is asked for
        SafeRunReport::Step step;
        const char* text;
        const char* detail;
        const char* backupPath;
        std::size_t writes;
    } cases[] = {
        // The serial number query is in flight; the Temp Comp read never goes out.
        {"during the first identity read", 1, SafeRunReport::Step::Identity, texts::kCannotProgram,
         texts::kIdentityReadFailed, "", 0},
        // 2 identity frames and 3 backup reads, then the first write.
        {"during the write", 6, SafeRunReport::Step::Write, texts::kCannotProgram, "record 1 of 3", "/backups/x.tvn",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The radio is kept across cases, so its frames are cleared to count from zero.
        radio->clearFrames();
        shown = PhaseReporter();
        CommandFlows flows(shown, deviceConnection(radio->devicePath()));
        const std::size_t limit = c.framesBeforeStop;
        // Becomes true once the radio has recorded limit frames; the frame count checked below
        // proves nothing followed the stop.
        flows.setStopRequest([&] { return radio->frameCount() >= limit; });
        const FlowResult r = flows.programWithSafetyNet(archive, options, &report);
        EXPECT_EQ(r.outcome, FlowResult::Outcome::Interrupted);
        EXPECT_EQ(report.failedAt, c.step);
        EXPECT_EQ(messageTexts(), std::vector<std::string>{c.text});
        EXPECT_NE(r.detail.find(texts::kInterrupted), std::string::npos) << r.detail;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
        // A stop during the write comes after the backup was saved, so its path is reported; a
        // stop during identity reports none.
        EXPECT_EQ(report.backupPath, c.backupPath);
        EXPECT_EQ(radio->frameCount(), c.framesBeforeStop) << "a frame went out after the stop";
        EXPECT_EQ(writesIn(radio->frames()), c.writes);
        EXPECT_FALSE(resetSent());
    }
}

TEST_F(SafetyNet, VerifyAndBackupCommandsUseTheImage)
{
    CommandFlows flows(shown, deviceConnection(radio->devicePath()));
    options.backup = false;
    // Programming first, without a backup, leaves the radio holding the archive, so the verify
    // below finds nothing.
    ASSERT_TRUE(run(archive).ok());
    radio->clearFrames();
    // One placeholder entry shows that verifyCodeplug empties the list rather than only appending
    // to it.
    std::vector<DiffRange> diffs{DiffRange{}};
    EXPECT_TRUE(flows.verifyCodeplug(archive, &diffs).ok()) << "overlapping records verify";
    EXPECT_TRUE(diffs.empty());
    std::size_t reads = 0;
    for (const auto& f : radio->frames())
        reads += f.bytes.size() > 1 && f.bytes[1] == 0x11;
    EXPECT_EQ(reads, 3u) << "0x80 bytes in two frames and 10 in one: each address read once";

    std::vector<ArchiveRecord> memory;
    RadioIdentity id;
    // The backup command reads the same union: two ranges, the first 0x80 bytes long, along with
    // the radio's identity.
    ASSERT_TRUE(flows.backupCodeplug(archive, &memory, &id).ok());
    EXPECT_EQ(id.serial, "TVN0012345");
    ASSERT_EQ(memory.size(), 2u);
    EXPECT_EQ(memory[0].data.size(), 0x80u);
}
