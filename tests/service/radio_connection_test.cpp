// Every request exchanged for real: the port over a pseudo-terminal, the
// simulated radio on the other end, in each of its reply modes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "archive/file_module.h"
#include "link/com_ini.h"
#include "protocol/radio_connection.h"
#include "protocol/sbep_requests.h"
#include "service/radio_operations.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using Timing = sim::RadioOptions::Timing;

namespace {

// Fills n bytes with (i * 13 + seed * 101 + 7) mod 256, so two seeds give different contents at
// the same length; for seed 1 the bytes start 108, 121, 134. An n of 0 gives an empty vector.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 13 + seed * 101 + 7) & 0xFF);
    return v;
}

// One reply behaviour of the simulator: SetUp copies timing, pace and pipelined into RadioOptions,
// and modeName turns name into the test's suffix.
struct Mode {
    const char* name;
    Timing timing;
    bool pace;
    bool pipelined;
};

// Every TEST_P below runs once per entry through INSTANTIATE_TEST_SUITE_P, so a mode added here
// reaches every request test.
const Mode kModes[] = {
    {"burst", Timing::Burst, false, false},
    {"burst paced", Timing::Burst, true, false},
    {"late", Timing::Late, false, false},
    {"bytewise at 9600 baud", Timing::Bytewise, true, false},
    {"split", Timing::Split, false, false},
    {"pipelined burst", Timing::Burst, false, true},
    {"pipelined late", Timing::Late, false, true},
    {"pipelined split", Timing::Split, false, true},
};

class RadioConnection : public ::testing::TestWithParam<Mode> {
protected:
    // A new simulated radio per test and mode, with lateMs and seed fixed so each mode starts from
    // the same options; TearDown stops it.
    void SetUp() override
    {
        sim::RadioOptions o;
        o.timing = GetParam().timing;
        o.pace = GetParam().pace;
        o.pipelined = GetParam().pipelined;
        o.lateMs = 15;
        o.seed = 7;
        radio = std::make_unique<sim::SimulatedRadio>(o);
        radio->start();
    }
    void TearDown() override { radio->stop(); }

    std::unique_ptr<sim::SimulatedRadio> radio;
};

// googletest parameter names may hold only letters, digits and underscores, so spaces become
// underscores: "bytewise at 9600 baud" becomes bytewise_at_9600_baud.
std::string modeName(const ::testing::TestParamInfo<Mode>& info)
{
    std::string s = info.param.name;
    for (auto& c : s)
        if (c == ' ')
            c = '_';
    return s;
}

}  // namespace

TEST_P(RadioConnection, WriteMemoryLandsByteForByte)
{
    cominit connection(radio->devicePath());
    std::uint32_t address = 0x10000;
    // The lengths straddle the 64-byte frame size: 64 fits one frame, 65 needs two, 130 three and
    // 200 four, and 0 still sends one frame.
    for (unsigned length : {0u, 64u, 65u, 130u, 200u}) {
        SCOPED_TRACE(length);
        const auto data = pattern(length, length);
        // Only this length's frames are counted, since the radio keeps the frames of earlier
        // writes until cleared.
        radio->clearFrames();
        connection.sbep.writeMemory(data.data(), static_cast<int>(address), length);
        EXPECT_EQ(radio->readMemory(address, length), std::vector<std::uint8_t>(data.begin(), data.end()));
        // Frames of at most 64 data bytes at consecutive addresses.
        std::size_t writes = 0, closing = 0;
        for (const auto& f : radio->frames()) {
            // Frames under 6 bytes, or with a second byte other than 0x17, are not writes and are
            // left out of both counts.
            if (f.bytes.size() < 6 || f.bytes[1] != 0x17)
                continue;
            ++writes;
            // A 6-byte write whose bytes 2 to 4 are all zero counts as the closing empty write.
            if (f.bytes.size() == 6 && f.bytes[2] == 0 && f.bytes[3] == 0 && f.bytes[4] == 0)
                ++closing;
        }
        // Rounds up to whole 64-byte frames with a floor of one: 130 gives (130 + 63) / 64 = 3,
        // and 0 gives 1.
        const std::size_t dataFrames = length == 0 ? 1 : (length + 63) / 64;
        // Pipelined modes add at least one closing empty write to the data frames; the other modes
        // send the data frames and nothing more.
        if (GetParam().pipelined) {
            EXPECT_EQ(writes, dataFrames + closing);
            EXPECT_GE(closing, 1u) << "pipelined: a closing empty write";
        } else {
            EXPECT_EQ(writes, dataFrames);
        }
        // Each length writes 0x1000 past the previous one, more than the longest 200 bytes, so no
        // write lands on an earlier one's memory.
        address += 0x1000;
    }
}

TEST_P(RadioConnection, EveryReadAndWriteRequestWorks)
{
    cominit connection(radio->devicePath());
    const auto data = pattern(70, 5);
    // 70 bytes need a full 64-byte frame and a 6-byte one, so this round trip crosses a frame
    // boundary.
    connection.sbep.writeMemory(data.data(), 0x2000, 70);
    std::vector<unsigned char> back(70);
    connection.sbep.readMemory(back.data(), 0x2000, 70);
    EXPECT_EQ(back, data);

    radioOperations ops;
    radioStorage storage;
    // Ten serial characters plus the terminator; with default options the radio starts with serial
    // ABCDEFGHIJ and Temp Comp 0x0012ABCD.
    char serial[11];
    ops.readSerialNumber(storage, serial, connection);
    EXPECT_STREQ(serial, "ABCDEFGHIJ");
    ops.readTempComp(storage, connection);
    EXPECT_EQ(storage.getTempCompValue(), 0x0012ABCD);

    const unsigned char tc[] = {0x00, 0x00, 0x56, 0x78};
    // The four bytes 00 00 56 78 arrive at the radio as Temp Comp 0x5678.
    connection.sbep.writeSoftpot(1, 1, tc, 4);
    EXPECT_EQ(radio->tempComp(), 0x5678u);
    connection.sbep.writeSerialNumber("ZYXWVUTSRQ");
    EXPECT_EQ(radio->serial(), "ZYXWVUTSRQ");
    connection.sbep.writeSoftpotValue(2, 1, 0x1234, 2);
    int value = 0;
    // Softpot 2 now holds 0x1234: readSoftpot returns its 4 bytes as one value, and
    // readSoftpotBytes puts the low byte 0x34 last.
    EXPECT_EQ(connection.sbep.readSoftpot(2, &value), 4);
    EXPECT_EQ(value, 0x1234);
    unsigned char bytes[4];
    EXPECT_EQ(connection.sbep.readSoftpotBytes(2, bytes), 4);
    EXPECT_EQ(bytes[3], 0x34);
    unsigned char model[52] = {};
    connection.sbep.readModelNumber(model);
    // The model number's ten characters start three bytes into the reply buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(model) + 3, 10), "TVR-SIM-01");
    // These requests return nothing to compare, so each is only required to complete without an
    // exception.
    EXPECT_NO_THROW(connection.sbep.keyUp());
    EXPECT_NO_THROW(connection.sbep.dekey());
    EXPECT_NO_THROW(connection.sbep.selectChannel(5, 3));
    EXPECT_NO_THROW(connection.sbep.selectChannel(5, 2, 6, 3));
    EXPECT_NO_THROW(connection.sbep.setTestMode(1, 2, 3));
    // autoTune reports softpot 2's value, still 0x1234 from the write above.
    EXPECT_NO_THROW(connection.sbep.autoTune(2, &value, 0, 1));
    EXPECT_EQ(value, 0x1234);
    EXPECT_NO_THROW(connection.sbep.reset());
}

INSTANTIATE_TEST_SUITE_P(Modes, RadioConnection, ::testing::ValuesIn(kModes), modeName);

// A fault-free radio for the tests that share one; the matrix test builds its own radio per case.
class RadioFaults : public ::testing::Test {
protected:
    void SetUp() override { radio.start(); }
    void TearDown() override { radio.stop(); }
    sim::SimulatedRadio radio;
};

TEST_F(RadioFaults, EachFaultEndsInItsErrorOrARetriedSuccess)
{
    // The trace prints Op as its integer: 0 for Write, 1 for SerialQuery, 2 for TempComp.
    enum class Op { Write, SerialQuery, TempComp };
    struct Case {
        const char* fault;
        Op op;
        int code;  // 0: succeeds after retries
    };
    // Memory writes wait 2 s for a quiet line before each retry, so write
    // cases that retry are few here; the fault matrix runs every pair.
    const Case cases[] = {
        {"nak:count=1", Op::Write, 0},
        {"nak", Op::TempComp, 6203},
        {"bad-checksum:count=2", Op::SerialQuery, 0},
        {"bad-checksum", Op::TempComp, 6205},
        {"lost-ack:count=1", Op::TempComp, 0},
        {"lost-ack", Op::SerialQuery, 6014},
        {"lost-reply", Op::SerialQuery, 6014},
        // A softpot reply past its limit fails that attempt; it then arrives
        // during the retry and, naming the same softpot, completes it.
        {"late-reply:delay=600", Op::TempComp, 0},
        {"lost-reply", Op::TempComp, 6014},
        {"wrong-address:count=1", Op::Write, 0},
        {"wrong-id", Op::TempComp, 6205},
        {"fail-write:address=0x3000", Op::Write, 6206},
        {"unsupported", Op::TempComp, 6202},
        {"unsupported", Op::SerialQuery, 6202},
        {"silent", Op::SerialQuery, 6014},
        {"mute", Op::SerialQuery, 6014},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " op " + std::to_string(static_cast<int>(c.op)));
        std::string error;
        // parse fills error when the rule text is wrong, and ASSERT_TRUE then prints it.
        auto rule = sim::FaultRule::parse(c.fault, &error);
        ASSERT_TRUE(rule) << error;
        // A radio of its own per case: a late reply of one case must not answer the next.
        sim::RadioOptions o;
        o.faults = {*rule};
        sim::SimulatedRadio faulty(o);
        faulty.start();
        int code = 0;
        // The open sits inside the try too, so a failing cominit also yields its code; a run that
        // returns normally keeps 0, matching the success cases.
        try {
            cominit connection(faulty.devicePath());
            radioOperations ops;
            radioStorage storage;
            char serial[11];
            const auto data = pattern(8, 1);
            switch (c.op) {
            case Op::Write: connection.sbep.writeMemory(data.data(), 0x3000, 8); break;
            case Op::SerialQuery: ops.readSerialNumber(storage, serial, connection); break;
            case Op::TempComp: ops.readTempComp(storage, connection); break;
            }
        } catch (const Exception& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code);
    }
}

// With the acknowledgement lost, reset neither throws nor repeats: exactly one frame reaches the
// radio.
TEST_F(RadioFaults, ResetWithoutAnswerIsSilent)
{
    std::string error;
    radio.setFaults({*sim::FaultRule::parse("lost-ack", &error)});
    cominit connection(radio.devicePath());
    radio.clearFrames();
    EXPECT_NO_THROW(connection.sbep.reset());
    EXPECT_EQ(radio.frameCount(), 1u) << "a reset is transmitted once";
}

// An EnhancedSBEP made without a port refuses reads and resets with GeneralCommunicationError
// instead of sending anything.
TEST_F(RadioFaults, OperationWithoutPortSendsNothing)
{
    EnhancedSBEP bare;
    unsigned char b[4];
    EXPECT_THROW(bare.readMemory(b, 0, 4), GeneralCommunicationError);
    EXPECT_THROW(bare.reset(), GeneralCommunicationError);
}

// Each test gets a temporary working directory, where com.ini is written and later removed, and
// TOLVAN_COM2 names the simulator's device, so com.ini port 2 resolves to the radio.
class ConfiguredPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces XXXXXX in this writable array and returns it; dir takes a copy before
        // the array goes out of scope.
        char tmpl[] = "/tmp/tolvan-conn-XXXXXX";
        dir = mkdtemp(tmpl);
        workingDirectory() = dir;
        radio.start();
        setenv("TOLVAN_COM2", radio.devicePath().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TOLVAN_COM2");
        radio.stop();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    sim::SimulatedRadio radio;
};

// Once com.ini picks port 2 and an exclusive lock is held on the device, the open through
// LastComPort must fail naming port 2, and the radio must see no frame.
TEST_F(ConfiguredPort, PortHeldByAnotherProgramIsInUseAndNothingIsSent)
{
    fileModule ini;
    ASSERT_TRUE(ini.writeComPortId(2));
    const int fd = open(radio.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the lock fail at once rather than wait, so a lock held elsewhere stops the
    // test instead of hanging it.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    LastComPort last;
    try {
        cominit connection(last);
        ADD_FAILURE() << "opened a port another program holds";
    } catch (const ComPortInUse& e) {
        EXPECT_EQ(e.port, 2) << "the refusal names the port com.ini chose";
    }
    close(fd);
    EXPECT_EQ(radio.frameCount(), 0u);
}

// LastComPort keeps the port of its last successful open. With no com.ini the refusal names port
// 0. After port 2 has opened once, the same holder still reaches the device when com.ini is gone,
// while a fresh holder is refused.
TEST_F(ConfiguredPort, LastPortIsKeptWhenComIniGoesAway)
{
    LastComPort last;
    try {
        cominit none(last);
        ADD_FAILURE() << "no com.ini yet, yet a port opened";
    } catch (const ComPortInUse& e) {
        EXPECT_EQ(e.port, 0) << "no com.ini yet: COM0";
    }
    fileModule ini;
    ASSERT_TRUE(ini.writeComPortId(2));
    {
        cominit first(last);
        EXPECT_EQ(first.devicePath(), radio.devicePath());
    }
    std::filesystem::remove(dir + "/com.ini");
    LastComPort otherRun;
    EXPECT_THROW(cominit{otherRun}, PortInUseError) << "another run never read com.ini";
    cominit second(last);
    EXPECT_EQ(second.devicePath(), radio.devicePath());
    radioOperations ops;
    radioStorage storage;
    char serial[11];
    ops.readSerialNumber(storage, serial, second);
    EXPECT_STREQ(serial, "ABCDEFGHIJ");
}
