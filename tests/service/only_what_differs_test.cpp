// Programming writes only the frames whose bytes the radio does not hold
// already, reads back only those, and a run that stopped picks up where it left.

#include <gtest/gtest.h>

#include <algorithm>

#include "archive_fixture.h"
#include "protocol/sbep_frame.h"
#include "recording_reporter.h"
#include "service/flows.h"
#include "sim/simulated_radio.h"

using namespace tolvan;

namespace {

using tolvan::testing::archiveOf;
using tolvan::testing::pattern;

// One memory frame as these tests compare it: start address and byte count. The defaulted == lets
// whole vectors of frames be compared in one check.
struct Frame {
    long address;
    std::size_t length;
    bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Frame& f)
{
    char text[48];
    // Prints frames as, for example, {0x001000, 64}, so failed vector comparisons are readable.
    std::snprintf(text, sizeof text, "{0x%06lX, %zu}", f.address, f.length);
    return out << text;
}

// The memory frames of one opcode the radio received, in order: a write's
// address and data length, a read's address and count. Closing writes aside.
std::vector<Frame> framesOf(const std::vector<sim::SimulatedRadio::FrameRecord>& frames, int opcode)
{
    std::vector<Frame> out;
    for (const auto& f : frames) {
        const unsigned char* b = f.bytes.data();
        // Short frames, unacknowledged frames and other opcodes are skipped, so a write the radio
        // rejected never counts as written.
        if (f.bytes.size() < 2 || !f.acknowledged || frameOpcode(b) != opcode)
            continue;
        const unsigned char* d = b + frameDataOffset(b);
        const int n = frameDataLength(b);
        if (opcode == kOpMemoryWrite) {
            // Write data begins with a three-byte big-endian address, so the byte count is n - 3.
            // For example, address 0x001000 with n = 67 gives {0x1000, 64}. A write to address 0
            // carrying no bytes is the one this check leaves out.
            const long address = (long{d[0]} << 16) | (long{d[1]} << 8) | d[2];
            if (address != 0 || n > 3)
                out.push_back({address, static_cast<std::size_t>(n - 3)});
        } else {
            // Read data is a count byte followed by a three-byte big-endian address, so the length
            // comes from d[0].
            out.push_back({(long{d[1]} << 16) | (long{d[2]} << 8) | d[3], d[0]});
        }
    }
    return out;
}

class TotalReporter : public tolvan::testing::RecordingReporter {
public:
    // Records every total the flow announces, so tests can require exactly one and check its size.
    void progressTotal(long bytes) override { totals.push_back(bytes); }
    std::vector<long> totals;
};

class OnlyWhatDiffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Uses a fresh simulator for each test. saveBackup is stubbed to return a fixed path
        // without setting an error, so the backup step succeeds.
        radio = std::make_unique<sim::SimulatedRadio>();
        radio->start();
        options.saveBackup = [](const std::vector<ArchiveRecord>&, const RadioIdentity&, std::string*) {
            return std::string("/backups/x.tvn");
        };
    }
    void TearDown() override { radio->stop(); }

    FlowResult run(const ArchiveCheck& a, std::function<bool()> stop = {})
    {
        // Clears the reporter and the frame log so each run is checked alone. report is shared and
        // keeps whatever the last run filled in.
        shown = TotalReporter();
        radio->clearFrames();
        CommandFlows flows(shown, deviceConnection(radio->devicePath()));
        flows.setStopRequest(std::move(stop));
        // Each run builds its own CommandFlows over a new connection, with the stop request given
        // or none.
        return flows.programWithSafetyNet(a, options, &report);
    }
    void load(const std::vector<ArchiveRecord>& image)
    {
        // Puts the merged image into radio memory so the radio already holds the archive before
        // the run.
        for (const ArchiveRecord& r : image)
            radio->writeMemory(static_cast<std::uint32_t>(r.address), r.data);
    }
    void flip(long address)
    {
        const auto b = radio->readMemory(static_cast<std::uint32_t>(address), 1);
        // Inverting the byte guarantees it differs from the archive's value, whatever that value
        // is.
        radio->writeMemory(static_cast<std::uint32_t>(address), {static_cast<std::uint8_t>(~b[0])});
    }
    bool holds(const std::vector<ArchiveRecord>& image) const
    {
        for (const ArchiveRecord& r : image)
            if (radio->readMemory(static_cast<std::uint32_t>(r.address), r.data.size()) != r.data)
                return false;
        return true;
    }
    std::vector<Frame> writes() const { return framesOf(radio->frames(), kOpMemoryWrite); }
    std::vector<Frame> reads() const { return framesOf(radio->frames(), kOpMemoryRead); }

    std::unique_ptr<sim::SimulatedRadio> radio;
    TotalReporter shown;
    SafeRunOptions options;
    SafeRunReport report;
};

// Record 1's second frame is partly and its third wholly overwritten by
// record 2; record 3 is empty; record 5 ends at the top of the address space.
const ArchiveCheck kArchive = archiveOf({{0x1000, pattern(150, 1)},
                                         {0x1070, pattern(56, 2)},
                                         {0x3000, {}},
                                         {0x4000, pattern(130, 3)},
                                         {0xFFFF80, pattern(128, 4)}});
// With 64-byte frames the counts are: record 1 (150 bytes) has 3 frames, record 2 (56) has 1, the
// empty record has 1 frame of no bytes, record 4 (130) has 3 and record 5 (128) has 2. The backup
// reads 168, 130 and 128 bytes, which is 3 + 3 + 2 reads.
constexpr long kFrames = 3 + 1 + 1 + 3 + 2;
// The backup reads the image: 0x1000..0x10A7, 0x4000..0x4081, 0xFFFF80..0xFFFFFF.
constexpr std::size_t kBackupReads = 3 + 3 + 2;

}  // namespace

TEST_F(OnlyWhatDiffers, WritesTheFramesThatDifferAndReadsBackOnlyThose)
{
    // The image merges overlapping records into the ranges the radio should end up holding; the
    // empty record adds nothing to it.
    const std::vector<ArchiveRecord> image = memoryImage(kArchive.records);
    struct Case {
        const char* name;
        std::vector<long> flipped;  // radio bytes that differ from the archive
        std::vector<Frame> written;
        std::vector<Frame> readBack;
    };
    std::vector<long> wholeRecord;
    // Covers every byte of record 4, from 0x4000 to 0x4081.
    for (long a = 0x4000; a < 0x4082; ++a)
        wholeRecord.push_back(a);
    // Each case gives the bytes flipped, the frames that must be written and the reads after the
    // backup. 0x4081 falls in record 4's last frame {0x4080, 2}, and 0xFFFFFF in record 5's frame
    // at 0xFFFFC0. When record 2 is rewritten after record 1's frame, the read-back covers
    // 0x1040..0x10A7 as 64 + 40 bytes.
    const Case cases[] = {
        {"nothing differs", {}, {}, {}},
        {"one byte in the last frame of a record", {0x4081}, {{0x4080, 2}}, {{0x4080, 2}}},
        {"overlapping records, only the later differs", {0x1090}, {{0x1070, 56}}, {{0x1070, 56}}},
        // Record 1's frame puts its own bytes over 0x1070..0x107F: record 2's frame follows.
        {"an earlier record's frame takes the later one along", {0x1050}, {{0x1040, 64}, {0x1070, 56}},
         {{0x1040, 64}, {0x1080, 40}}},
        {"a record whose frames all differ", wholeRecord, {{0x4000, 64}, {0x4040, 64}, {0x4080, 2}},
         {{0x4000, 64}, {0x4040, 64}, {0x4080, 2}}},
        {"an empty record: the radio's byte there stays as it is", {0x3000}, {}, {}},
        {"the top of the address space", {0xFFFFFF}, {{0xFFFFC0, 64}}, {{0xFFFFC0, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(image);
        for (long a : c.flipped)
            flip(a);
        const FlowResult r = run(kArchive);
        ASSERT_TRUE(r.ok()) << r.detail;
        EXPECT_EQ(writes(), c.written);
        const auto allReads = reads();
        // The backup's reads come first, and only the read-back of written frames follows.
        ASSERT_EQ(allReads.size(), kBackupReads + c.readBack.size());
        EXPECT_EQ(std::vector<Frame>(allReads.begin() + kBackupReads, allReads.end()), c.readBack);
        EXPECT_TRUE(holds(image));
        EXPECT_TRUE(report.verified);
        EXPECT_EQ(report.framesTotal, kFrames);
        EXPECT_EQ(report.framesWritten, static_cast<long>(c.written.size()));
        // Written and skipped frames always add up to framesTotal, the empty record's frame
        // included.
        EXPECT_EQ(report.framesSkipped, kFrames - static_cast<long>(c.written.size()));
        long bytes = 0;
        for (const Frame& f : c.written)
            bytes += static_cast<long>(f.length);
        EXPECT_EQ(report.bytesWritten, bytes);
        EXPECT_EQ(radio->frames().back().bytes, (std::vector<std::uint8_t>{0xF1, 0x10, 0xFE})) << "reset at the end";
        // The progress total shrinks to the backup read plus what is left to do.
        long readBack = 0;
        for (const Frame& f : c.readBack)
            readBack += static_cast<long>(f.length);
        ASSERT_EQ(shown.totals.size(), 1u);
        // For "nothing differs" the total is just the image, 168 + 130 + 128 = 426 bytes. Each
        // written frame adds its bytes twice, once written and once read back.
        EXPECT_EQ(shown.totals[0], imageBytes(image) + bytes + readBack);
        const auto percents = shown.percents();
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
}

TEST_F(OnlyWhatDiffers, FullAndNoBackupWriteEveryFrameAsAWholeRecordWriteDoes)
{
    const std::vector<ArchiveRecord> image = memoryImage(kArchive.records);
    load(image);
    // Without a backup no frame is skipped, even though the radio already holds the whole image.
    options.backup = false;
    ASSERT_TRUE(run(kArchive).ok());
    const std::vector<Frame> every = writes();
    EXPECT_EQ(static_cast<long>(every.size()), kFrames) << "the empty record's frame of no bytes too";
    EXPECT_EQ(report.framesWritten, kFrames);
    EXPECT_EQ(report.framesSkipped, 0);
    EXPECT_EQ(reads().size(), kBackupReads) << "the read-back reads the whole image";

    options.backup = true;
    // With --full the backup is read and every frame is still written, so the reads double: the
    // backup plus a whole-image read-back.
    options.full = true;
    ASSERT_TRUE(run(kArchive).ok());
    EXPECT_EQ(writes(), every) << "the radio held it all, --full writes it all";
    EXPECT_EQ(reads().size(), 2 * kBackupReads);
    EXPECT_EQ(report.framesWritten, kFrames);
    EXPECT_EQ(report.framesSkipped, 0);
    EXPECT_TRUE(holds(image));
}

TEST_F(OnlyWhatDiffers, ARunThatStoppedAtRecordTwentyResumesThere)
{
    // The archive has 24 records of 70 bytes, 0x100 apart, each sent as a 64-byte and a 6-byte
    // frame.
    std::vector<std::pair<long, std::vector<unsigned char>>> records;
    for (unsigned i = 0; i < 24; ++i)
        records.push_back({0x10000 + 0x100 * static_cast<long>(i), pattern(70, i)});
    const ArchiveCheck archive = archiveOf(records);
    const std::vector<ArchiveRecord> image = memoryImage(archive.records);
    const long record20 = 0x10000 + 0x100 * 19;
    struct Case {
        const char* name;
        std::string fault;
        FlowResult::Outcome outcome;
    };
    const Case cases[] = {
        {"interrupted", "", FlowResult::Outcome::Interrupted},
        {"failed", "fail-write:address=0x11300", FlowResult::Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroes the whole area so every frame differs before the first run.
        radio->writeMemory(0x10000, std::vector<std::uint8_t>(24 * 0x100, 0x00));
        std::function<bool()> stop;
        // Both cases stop at record 20. The stop case halts after 38 accepted writes, and the
        // fault address 0x11300 = 0x10000 + 19 * 0x100 is the first frame of record 20.
        if (c.fault.empty())
            stop = [&] { return writes().size() >= 38; };  // records 1 to 19, two frames each
        else
            radio->setFaults({*sim::FaultRule::parse(c.fault, nullptr)});
        const FlowResult first = run(archive, stop);
        ASSERT_EQ(first.outcome, c.outcome) << first.detail;
        EXPECT_EQ(report.failedAt, SafeRunReport::Step::Write);
        EXPECT_FALSE(holds(image));

        radio->setFaults({});
        // The second run's backup finds records 1 to 19 already matching. It therefore writes 5
        // records of 2 frames, starting at record 20, and skips 38 frames.
        ASSERT_TRUE(run(archive).ok());
        const auto written = writes();
        ASSERT_EQ(written.size(), 10u) << "records 20 to 24 only";
        EXPECT_EQ(written.front(), (Frame{record20, 64}));
        EXPECT_TRUE(std::all_of(written.begin(), written.end(), [&](const Frame& f) { return f.address >= record20; }));
        EXPECT_EQ(report.framesSkipped, 38);
        EXPECT_TRUE(holds(image));
    }
}

TEST_F(OnlyWhatDiffers, MemoryThatChangesAfterTheBackupReadIsNeverTakenForWritten)
{
    const std::vector<ArchiveRecord> image = memoryImage(kArchive.records);
    // Two identity frames and the backup reads come first: the first write is frame 11.
    const std::size_t firstWrite = 2 + kBackupReads + 1;
    struct Case {
        const char* name;
        std::size_t afterFrame;
        long address;
        bool ok;
        bool holdsImage;
    };
    // Record 4 is fully flipped, so its three frames are the only writes. A change to 0x4041 made
    // after the first write is overwritten later. A change to 0x4001 after the second write lands
    // in a frame already written, so the read-back catches it. A change to 0x1010 is in a skipped
    // frame, so the run passes without noticing it.
    const Case cases[] = {
        {"in a frame written later in the run", firstWrite, 0x4041, true, true},
        {"in a frame already written: the read-back finds it", firstWrite + 1, 0x4001, false, false},
        {"in a frame left out: not counted as written", firstWrite, 0x1010, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(image);
        for (long a = 0x4000; a < 0x4082; ++a)
            flip(a);
        const std::string rule = "alter:frame=" + std::to_string(c.afterFrame) + ",address=" + std::to_string(c.address);
        radio->setFaults({*sim::FaultRule::parse(rule, nullptr)});
        const FlowResult r = run(kArchive);
        radio->setFaults({});
        EXPECT_EQ(r.ok(), c.ok) << r.detail;
        EXPECT_EQ(holds(image), c.holdsImage);
        EXPECT_TRUE(report.before == report.after) << "the identity check still holds";
        // The frame counts do not depend on the change: only record 4's three frames were found to
        // differ.
        EXPECT_EQ(report.framesWritten, 3);
        EXPECT_EQ(report.framesSkipped, kFrames - 3);
        if (!c.ok) {
            EXPECT_EQ(report.failedAt, SafeRunReport::Step::Verify);
            ASSERT_FALSE(report.differences.empty());
            EXPECT_EQ(report.differences.front().address, c.address);
            EXPECT_EQ(shown.messages().back().text, texts::kVerifyDiffers);
        } else if (!c.holdsImage) {
            // Only a verify of the whole image can see it: the run did not write it.
            std::vector<DiffRange> diffs;
            CommandFlows flows(shown, deviceConnection(radio->devicePath()));
            // A whole-archive verify reports exactly one differing range, starting at the altered
            // byte.
            EXPECT_FALSE(flows.verifyCodeplug(kArchive, &diffs).ok());
            ASSERT_EQ(diffs.size(), 1u);
            EXPECT_EQ(diffs[0].address, c.address);
        }
    }
}
