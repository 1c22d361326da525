// tolvan port list, port set N DEVICE, --device selectors and doctor, run as
// the real program against fixture hosts; the radio is the simulator on a
// pseudo-terminal that a fixture device links to.

#include <gtest/gtest.h>

#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "sim/simulated_radio.h"
#include "tests/cli/run_tool.h"

using namespace tolvan;
using tolvan::testing::HostFixture;
using tolvan::testing::RunResult;
using tolvan::testing::runTool;
namespace fs = std::filesystem;

namespace {

// Substring test; an empty part always matches.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The whole file as bytes; a file that cannot be opened reads as empty.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// by-id link name of the ttyUSB2 adapter below the fixture's device folder; f.dev makes it a full
// path.
const std::string kProlificById = "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
// by-path name of ttyUSB1. ttyUSB0 and ttyUSB1 report the same USB ids and serial, so only their
// by-path names tell them apart.
const std::string kTwinByPath = "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
// Group 20 stands for dialout in the fixture's group database.
constexpr int kDialout = 20;

// Runs the built tool against a HostFixture bench in place of the machine's devices. Four device
// files are plain fixture files; ttyUSB2 is a link to the simulator's pseudo-terminal, so only
// commands that reach ttyUSB2 talk to a radio.
class DiscoveryCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        radio.start();
        tolvan::testing::buildBench(f);
        // Only root can give the fixture's files group 20; other runs pass -1.
        const int gid = geteuid() == 0 ? kDialout : -1;
        for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0"})
            f.deviceFile(name, 0660, gid);
        f.deviceLink("ttyUSB2", radio.devicePath());
        // Group database naming gid 20 dialout, with no members.
        f.groupFile("dialout:x:" + std::to_string(kDialout) + ":\n");
    }
    void TearDown() override { radio.stop(); }

    // The fixture's variables are merged in with emplace, which keeps an existing key, so a
    // variable the caller passes wins.
    RunResult tolvan(const std::vector<std::string>& args, std::map<std::string, std::string> env = {})
    {
        for (const auto& [k, v] : f.environment())
            env.emplace(k, v);
        return runTool(TOLVAN_CLI, args, f.work(), env);
    }
    // The same program as an ordinary user (nobody) with the given supplementary groups.
    RunResult asUser(const std::string& groups, const std::vector<std::string>& args)
    {
        // setpriv switches to uid and gid 65534; an empty groups string clears the supplementary
        // groups, otherwise that list is set. The switch needs root.
        std::vector<std::string> all{"--reuid=65534", "--regid=65534",
                                     groups.empty() ? "--clear-groups" : "--groups=" + groups, "--", TOLVAN_CLI};
        all.insert(all.end(), args.begin(), args.end());
        return runTool("/usr/bin/setpriv", all, f.work(), f.environment());
    }

    HostFixture f;
    sim::SimulatedRadio radio;
};

}  // namespace

// port list prints each device with its USB facts, links, holders and COM port, then the COM
// table; the JSON form carries the same facts. ports.conf puts COM 2 on ttyUSB1's by-path link, so
// ttyUSB1's line ends in "COM 2" and its twin's does not.
TEST_F(DiscoveryCli, PortListShowsEveryDeviceThenTheComPorts)
{
    HostFixture::write(f.work() + "/ports.conf", "COM2=" + f.dev(kTwinByPath) + "\n");
    const RunResult r = tolvan({"port", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : std::vector<std::string>{
             "Serial devices:\n",
             "  " + f.dev("ttyUSB0") + "  usb:0403:6001:A10K1234 FTDI FT232R USB UART (ftdi_sio)\n",
             "  " + f.dev("ttyUSB1") + "  usb:0403:6001:A10K1234 FTDI FT232R USB UART (ftdi_sio)  COM 2\n",
             "      by-id    " + f.dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0") + "\n",
             "      by-path  " + f.dev(kTwinByPath) + "\n",
             "  " + f.dev("ttyUSB2") + "  usb:067b:2303 Prolific Technology Inc. USB-Serial Controller (pl2303)\n",
             "  " + f.dev("ttyACM0") + "  usb:2c7c:0125:0123456789 Quectel EG25-G (cdc_acm)\n",
             "      held by  ModemManager (PID 812)\n",
             "  " + f.dev("ttyS0") + "  built-in serial port\n",
             "\nCOM ports:\n",
             "  COM 2  " + f.dev(kTwinByPath),
             "  COM 1  /dev/ttyS0",
         })
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
    // ttyS1 and tty0 are left out of the list.
    EXPECT_FALSE(contains(r.out, f.dev("ttyS1"))) << r.out;
    EXPECT_FALSE(contains(r.out, f.dev("tty0"))) << r.out;

    const RunResult j = tolvan({"port", "list", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const auto doc = nlohmann::json::parse(j.out);
    // The same five devices the text form lists.
    ASSERT_EQ(doc["devices"].size(), 5u) << j.out;
    // Keyed by name so the checks below do not depend on list order.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& d : doc["devices"])
        byName[d["name"]] = d;
    EXPECT_EQ(byName["ttyACM0"]["holders"][0]["program"], "ModemManager");
    EXPECT_EQ(byName["ttyACM0"]["holders"][0]["pid"], 812);
    EXPECT_EQ(byName["ttyUSB1"]["com"], nlohmann::json::array({2}));
    EXPECT_EQ(byName["ttyUSB1"]["by_path"][0], f.dev(kTwinByPath));
    EXPECT_EQ(byName["ttyUSB0"]["usb"]["serial"], "A10K1234");
    EXPECT_EQ(byName["ttyUSB2"]["usb"]["vendor_id"], "067b");
    EXPECT_TRUE(byName["ttyS0"]["usb"].is_null());
    // One entry per COM port 1 to 9, so index 1 is COM 2.
    ASSERT_EQ(doc["com"].size(), 9u);
    EXPECT_EQ(doc["com"][1]["device"], f.dev(kTwinByPath));
    EXPECT_EQ(doc["com"][1]["present"], true);

    // An unknown format, and --format on a command that prints no list, are both usage errors with
    // status 2.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"port", "list", "--format", "xml"},
                                                 std::vector<std::string>{"--format", "json", "serial", "read"}})
        EXPECT_EQ(tolvan(bad).status, 2) << bad[2];
}

// With TOLVAN_PROC_ROOT removed the tool reads the real /proc, where this test process, running
// the simulator, holds the pseudo-terminal that ttyUSB2 links to. The holder shown must be this
// process's name and PID.
TEST_F(DiscoveryCli, PortListSeesARealHolderThroughTheRealProc)
{
    // The simulator in this process holds the pseudo-terminal that ttyUSB2 links to.
    auto env = f.environment();
    env.erase("TOLVAN_PROC_ROOT");
    const RunResult r = runTool(TOLVAN_CLI, {"port", "list"}, f.work(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string comm = readFile("/proc/self/comm");
    // /proc/self/comm ends with a newline.
    comm.pop_back();
    const std::string device = "  " + f.dev("ttyUSB2") + "  usb:067b:2303";
    const std::size_t at = r.out.find(device);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Searched from the ttyUSB2 line onward, so a holder shown for an earlier device cannot
    // satisfy it.
    EXPECT_TRUE(contains(r.out.substr(at), "held by  " + comm + " (PID " + std::to_string(getpid()) + ")")) << r.out;
}

// Each way of naming ttyUSB2's adapter reads the serial: USB ids in either hex case, the bare
// by-id name, the full by-id path, the kernel name, the pseudo-terminal itself. Then ambiguous,
// absent and malformed selectors are refused with status 2 and a reason.
TEST_F(DiscoveryCli, DeviceSelectorTalksToTheRightAdapterOrSendsNothing)
{
    for (const std::string& selector : {std::string("usb:067b:2303"), std::string("usb:067B:2303"),
                                        std::string("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"),
                                        f.dev(kProlificById), std::string("ttyUSB2"), radio.devicePath()}) {
        const RunResult r = tolvan({"--device", selector, "serial", "read"});
        EXPECT_EQ(r.status, 0) << selector << ": " << r.err;
        EXPECT_EQ(r.out, "Radio Serial No. :ABCDEFGHIJ\n") << selector;
    }
    // Frame count after the reads; the refusals must leave it unchanged.
    const std::size_t frames = radio.frameCount();

    struct Refusal {
        std::string selector;
        std::vector<std::string> said;
    };
    // An ambiguous selector lists each candidate as the --device option that would pick it, here
    // their by-path links. A refused name lists the devices present. A three-digit vendor is no
    // USB selector at all.
    const Refusal refusals[] = {
        {"usb:0403:6001",
         {"usb:0403:6001 matches 2 serial devices", "--device " + f.dev("serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"),
          "--device " + f.dev(kTwinByPath)}},
        {"usb:0403:6001:A10K1234", {"matches 2 serial devices"}},
        {"usb:1a86:7523", {"no serial device matches usb:1a86:7523", "present: " + f.dev("ttyUSB2") + "  usb:067b:2303"}},
        {f.dev("ttyUSB7"), {"no serial device matches " + f.dev("ttyUSB7"), "present: " + f.dev("ttyACM0")}},
        {"usb:67b:2303", {"is not a USB selector"}},
    };
    for (const Refusal& r : refusals) {
        // tempcomp write would send to the radio if a refusal let it through.
        const RunResult out = tolvan({"--device", r.selector, "tempcomp", "write", "0012ABCD"});
        EXPECT_EQ(out.status, 2) << r.selector;
        for (const auto& said : r.said)
            EXPECT_TRUE(contains(out.err, said)) << said << "\n" << out.err;
    }
    EXPECT_EQ(radio.frameCount(), frames);
}

// port set N DEVICE writes com.ini selecting N and a COMN line in ports.conf holding the device's
// stable name: by-id for a unique adapter, by-path for one of two twins, the path as given for the
// pseudo-terminal. Other lines, comments included, and the file's mode are kept; refused requests
// change neither file.
TEST_F(DiscoveryCli, PortSetStoresTheStableNameAndKeepsTheFile)
{
    const std::string conf = f.work() + "/ports.conf";
    HostFixture::write(conf, "# bench 4\nCOM1=/dev/ttyS0\n");
    chmod(conf.c_str(), 0640);

    RunResult r = tolvan({"port", "set", "2", "usb:067b:2303"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "COM Port 2 currently selected (" + f.dev(kProlificById) + ")\n");
    // com.ini's format, trailing space included.
    EXPECT_EQ(readFile(f.work() + "/com.ini"), "COM Port Id :2\n ");
    // No --device: com.ini, ports.conf and the by-id link lead to the radio.
    r = tolvan({"serial", "read"});
    // Without --device the tool goes from com.ini to ports.conf to the by-id link, and so to the
    // radio.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Radio Serial No. :ABCDEFGHIJ\n");

    // One of two identical cables is stored by its socket.
    r = tolvan({"port", "set", "3", "ttyUSB1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tolvan({"port", "set", "2", radio.devicePath()});
    ASSERT_EQ(r.status, 0) << r.err;
    // COM1 and the comment stay in place, COM2 is replaced in place and COM3 appended.
    const std::string expected =
        "# bench 4\nCOM1=/dev/ttyS0\nCOM2=" + radio.devicePath() + "\nCOM3=" + f.dev(kTwinByPath) + "\n";
    EXPECT_EQ(readFile(conf), expected);
    struct stat st{};
    stat(conf.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Refused selectors and numbers change nothing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"port", "set", "4", "usb:0403:6001"},
                                                  std::vector<std::string>{"port", "set", "4", "ttyUSB9"},
                                                  std::vector<std::string>{"port", "set", "10", "ttyUSB2"}}) {
        // Refused as ambiguous, as absent and as a port above 9.
        r = tolvan(args);
        EXPECT_EQ(r.status, 2) << args[3];
        EXPECT_EQ(readFile(conf), expected) << args[3];
        EXPECT_EQ(readFile(f.work() + "/com.ini"), "COM Port Id :2\n ") << args[3];
    }
}

// A FIFO in ports.conf's place is refused or reported at once, never waited on.
TEST_F(DiscoveryCli, AFifoNamedPortsConfHangsNothing)
{
    const std::string conf = f.work() + "/ports.conf";
    ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
    HostFixture::write(f.work() + "/com.ini", "COM Port Id :1\n ");
    // port set and doctor each meet a FIFO at ports.conf; each run gets 20 seconds, so a run
    // blocked opening the FIFO would be cut off.
    RunResult r = runTool(TOLVAN_CLI, {"port", "set", "2", "usb:067b:2303"}, f.work(), f.environment(),
                          std::chrono::seconds(20));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "Could not write ports.conf\n  cause: cannot open " + conf
                                    + ": not a regular file (a FIFO)"))
        << r.err;
    EXPECT_EQ(readFile(f.work() + "/com.ini"), "COM Port Id :1\n ") << "neither file changes";

    r = runTool(TOLVAN_CLI, {"doctor"}, f.work(), f.environment(), std::chrono::seconds(20));
    // A status of -1 marks a run stopped at the deadline.
    EXPECT_NE(r.status, -1) << "not killed at the deadline";
    EXPECT_TRUE(contains(r.out, "ports.conf in " + f.work() + " cannot be read")) << r.out;
}

// com.ini its owner made read-only stays as it is, and so does ports.conf:
// both files change or neither.
TEST_F(DiscoveryCli, AReadOnlyComIniLeavesBothFilesAsTheyWere)
{
    // Only root can hand the files to uid 65534 and run the tool as that user.
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user, for whom the file is read-only, needs root";
    const std::string conf = f.work() + "/ports.conf";
    const std::string ini = f.work() + "/com.ini";
    HostFixture::write(conf, "COM1=/dev/ttyS0\n");
    HostFixture::write(ini, "COM Port Id :1\n ");
    for (const std::string& p : {f.work(), conf, ini})
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
    // The folder and both files belong to uid 65534, so only com.ini's 0444 mode stands in the
    // way; ports.conf itself could be written.
    chmod(ini.c_str(), 0444);
    const RunResult r = asUser("", {"port", "set", "2", radio.devicePath()});
    // The run fails on com.ini, and ports.conf keeps its old text too.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.err, "Could not initiate COM Port\n  cause: cannot replace " + ini + ": Permission denied"))
        << r.err;
    EXPECT_EQ(readFile(conf), "COM1=/dev/ttyS0\n");
    EXPECT_EQ(readFile(ini), "COM Port Id :1\n ");
}

// doctor exits 0 with no FAIL or WARN on a clean bench, and 1 once process 812 holds a COM device,
// process 700 runs and ports.conf has a malformed line, each reported with a fix.
TEST_F(DiscoveryCli, DoctorNamesTheBenchProblemsAndPassesWhenClean)
{
    // Clean: the radio's cable is COM 1, nothing else runs.
    fs::remove_all(f.root / "proc/812");
    // With the fixture's process 812 gone nothing holds a device; com.ini selects COM 1 and
    // ports.conf maps it to ttyUSB2's by-id link.
    HostFixture::write(f.work() + "/com.ini", "COM Port Id :1\n ");
    HostFixture::write(f.work() + "/ports.conf", "COM1=" + f.dev(kProlificById) + "\n");
    RunResult r = tolvan({"doctor"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "0 FAIL, 0 WARN")) << r.out;
    EXPECT_TRUE(contains(r.out, "OK   COM 1 -> " + f.dev(kProlificById) + " (" + f.dev("ttyUSB2") + "): present, may open, free"))
        << r.out;

    // ModemManager holds COM 2, brltty runs, ports.conf has a bad line.
    f.addProcess(812, "ModemManager", {f.dev("ttyUSB1")});
    f.addProcess(700, "brltty", {});
    HostFixture::write(f.work() + "/ports.conf", "COM1=" + f.dev(kProlificById) + "\nCOM2=" + f.dev(kTwinByPath) + "\nCOM 7\n");
    r = tolvan({"doctor"});
    // Status 1 once any finding fails.
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& line : std::vector<std::string>{
             "FAIL ModemManager (PID 812) holds " + f.dev("ttyUSB1") + " -- fix: echo 'ATTRS{idVendor}==\"0403\"",
             "FAIL brltty is running (PID 700) and claims USB serial adapters with ids 1a86:7523, 10c4:ea60, 0403:6001 such as " +
                 f.dev("ttyUSB0") + ", " + f.dev("ttyUSB1") + " -- fix: sudo systemctl mask brltty-udev.service",
             "FAIL COM 2 -> " + f.dev(kTwinByPath) + " is held by ModemManager (PID 812) -- fix: close ModemManager, or stop it: "
                                                     "sudo systemctl disable --now ModemManager",
             "FAIL ports.conf line 3 \"COM 7\": not a COM<N>=<path> line",
             "OK   COM 1 -> ",
         })
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
}

// As uid 65534, port list shows why a device cannot be opened. doctor then tells apart a user
// missing from the group database, one listed there whose session lacks the group, and one whose
// session has it.
TEST_F(DiscoveryCli, DoctorAndPortListForAUserOutsideTheDevicesGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving fixture devices another group and running as another user needs root";
    HostFixture::write(f.work() + "/com.ini", "COM Port Id :1\n ");
    HostFixture::write(f.work() + "/ports.conf", "COM1=" + f.dev("ttyUSB0") + "\n");
    fs::remove_all(f.root / "proc/812");

    RunResult r = asUser("", {"port", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "access   user nobody may not open it: group dialout, mode 660")) << r.out;

    struct Row {
        const char* what;
        std::string groupFile;
        std::string sessionGroups;
        int status;
        std::string line;
    };
    // groupFile decides membership in the database; sessionGroups is what setpriv gives the run.
    const Row rows[] = {
        {"not in the group", "dialout:x:20:\n", "", 1,
         "FAIL user nobody is not in group dialout, which owns " + f.dev("ttyACM0") +
             ", " + f.dev("ttyS0") + ", " + f.dev("ttyUSB0") + ", " + f.dev("ttyUSB1") +
             " -- fix: sudo usermod -aG dialout nobody, then log out and log in again"},
        {"added, not logged in again", "dialout:x:20:nobody\n", "", 1,
         "FAIL user nobody was added to group dialout"},
        {"member", "dialout:x:20:nobody\n", "20", 0, "OK   user nobody is in group dialout"},
    };
    for (const Row& row : rows) {
        f.groupFile(row.groupFile);
        // The last row leaves r holding the member's doctor output, read after the loop.
        r = asUser(row.sessionGroups, {"doctor"});
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, row.line)) << row.what << "\n" << row.line << "\n" << r.out;
    }
    // The session's group opens the port for real.
    EXPECT_TRUE(contains(r.out, "OK   COM 1 -> " + f.dev("ttyUSB0") + ": present, may open, free")) << r.out;
}

TEST_F(DiscoveryCli, CompletionOffersEveryNameOfTheDevicesPresent)
{
    // Names are printed one per line, so each is matched with its newline, and a name that only
    // begins a longer one does not count.
    const RunResult r = tolvan({"__complete", "devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : {f.dev("ttyUSB0"), f.dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"),
                                    std::string("usb:0403:6001:A10K1234"), f.dev("ttyS0"), f.dev(kTwinByPath)})
        EXPECT_TRUE(contains(r.out, name + "\n")) << name << "\n" << r.out;
    // tty0 is not offered.
    EXPECT_FALSE(contains(r.out, f.dev("tty0"))) << r.out;
}
