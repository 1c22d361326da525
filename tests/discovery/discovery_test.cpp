/*
 * Exercises the discovery library in-process against HostFixture trees in place of the machine's
 * own device, sysfs and proc folders: device scanning, selectors, stable names, access checks, the
 * ports.conf and com.ini writer, the ports.conf check and the doctor. Bench builds the standard
 * bench, takes the group its device files got as the fixture's dialout with member tech, and
 * points the global workingDirectory() at the fixture's work folder for its lifetime. technician
 * builds identities whose session groups and group-database groups can differ, a distinction
 * access and doctor both report. The ports-file tests check that com.ini and ports.conf change
 * together or not at all, leave no temporary file and lose no line to concurrent writers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include "archive/file_module.h"
#include "discovery/device_selector.h"
#include "discovery/doctor.h"
#include "discovery/ports_file.h"
#include "discovery/serial_devices.h"
#include "host_fixture.h"
#include "link/device_map.h"

using namespace tolvan;
using namespace tolvan::discovery;
using tolvan::testing::HostFixture;
namespace fs = std::filesystem;

namespace {

// Sorted names of everything in folder, dot files included, so the lock file shows and the order
// does not depend on the file system.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The whole file as bytes; a file that cannot be opened reads as empty.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// stat's result is not checked; st starts zeroed, so a missing path gives group 0.
gid_t fileGroup(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_gid;
}

// A technician who owns none of the fixture's files.
HostIdentity technician(std::vector<gid_t> session, std::vector<gid_t> database)
{
    // uid 4242 owns none of the fixture's files, so access has to come from group or mode.
    HostIdentity who;
    who.uid = 4242;
    who.user = "tech";
    who.sessionGroups = std::move(session);
    who.databaseGroups = std::move(database);
    return who;
}

// The bench with every device file present, owned by a group the fixture calls dialout.
struct Bench {
    // Device files get mode 0660 and whatever group the fixture creates them with; that group is
    // named dialout in the fixture's group file with tech as member, so no root is needed.
    Bench()
    {
        tolvan::testing::buildBench(f);
        for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyACM0", "ttyS0"})
            f.deviceFile(name, 0660);
        dialout = fileGroup(f.dev("ttyUSB0"));
        f.groupFile("dialout:x:" + std::to_string(dialout) + ":tech\n");
        // workingDirectory() is a global that the ports and com lookups read; the destructor
        // clears it so no later test reads this removed folder.
        workingDirectory() = f.work();
    }
    ~Bench() { workingDirectory().clear(); }
    // Returns a pointer into devices, valid only while that vector lives unchanged; nullptr when
    // no device has that name.
    const SerialDevice* find(const std::vector<SerialDevice>& devices, const std::string& name) const
    {
        for (const auto& d : devices)
            if (d.name == name)
                return &d;
        return nullptr;
    }
    HostFixture f;
    gid_t dialout = 0;
};

}  // namespace

// The scan finds five devices in natural order and, for each, its USB selector, driver, link
// counts, access and holders.
TEST(Discovery, ListsDevicesWithHardwareAndTheirFacts)
{
    Bench b;
    // tech is in dialout in both session and database, so every device may be opened.
    const auto devices = scanSerialDevices(b.f.roots(), technician({b.dialout}, {b.dialout}));
    std::vector<std::string> names;
    for (const auto& d : devices)
        names.push_back(d.name);
    // No legacy port without a chip, no virtual terminal; natural order.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2"}));

    struct Row {
        const char* name;
        const char* selector;
        const char* driver;
        std::size_t byId, byPath;
        const char* holder;
    };
    // The twins ttyUSB0 and ttyUSB1 share ids and serial, so they share one by-id name; the counts
    // show only ttyUSB1 carries it, while each has its own by-path link. ttyS0 has no USB facts,
    // driver or links.
    const Row rows[] = {
        {"ttyUSB0", "usb:0403:6001:A10K1234", "ftdi_sio", 0, 1, ""},
        {"ttyUSB1", "usb:0403:6001:A10K1234", "ftdi_sio", 1, 1, ""},
        {"ttyUSB2", "usb:067b:2303", "pl2303", 1, 1, ""},
        {"ttyACM0", "usb:2c7c:0125:0123456789", "cdc_acm", 1, 1, "ModemManager"},
        {"ttyS0", "", "", 0, 0, ""},
    };
    for (const Row& r : rows) {
        const SerialDevice* d = b.find(devices, r.name);
        ASSERT_NE(d, nullptr) << r.name;
        EXPECT_EQ(d->path, b.f.dev(r.name));
        EXPECT_EQ(d->usbSelector(), r.selector) << r.name;
        EXPECT_EQ(d->driver, r.driver) << r.name;
        EXPECT_EQ(d->byId.size(), r.byId) << r.name;
        EXPECT_EQ(d->byPath.size(), r.byPath) << r.name;
        EXPECT_TRUE(d->access.exists && d->access.mayOpen) << r.name;
        EXPECT_EQ(d->access.groupName, "dialout") << r.name;
        // An empty holder string means no holder is expected.
        if (*r.holder) {
            ASSERT_EQ(d->holders.size(), 1u) << r.name;
            EXPECT_EQ(d->holders[0].program, r.holder);
            EXPECT_EQ(d->holders[0].pid, 812);
        } else {
            EXPECT_TRUE(d->holders.empty()) << r.name;
        }
    }
    const SerialDevice* prolific = b.find(devices, "ttyUSB2");
    EXPECT_EQ(prolific->usb->manufacturer, "Prolific Technology Inc.");
    EXPECT_EQ(prolific->usb->product, "USB-Serial Controller");
    EXPECT_EQ(prolific->byPath[0], b.f.dev("serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0"));
}

// ports.conf names devices through a by-path link or directly, and scanning maps each back to its
// device; a holder is found through the link's target.
TEST(Discovery, ComPortsAndHoldersFollowLinks)
{
    Bench b;
    // COM 2 by its by-path name, COM 4 by device path; a process holds ttyUSB2 through its by-id link's target.
    HostFixture::write(b.f.work() + "/ports.conf",
                       "COM2=" + b.f.dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0") + "\nCOM4=" + b.f.dev("ttyUSB2") + "\n");
    const std::string realFile = b.f.root / "real-device";
    HostFixture::write(realFile, "");
    // ttyUSB0 becomes a link to a regular file, and process 4242 is recorded holding the file
    // itself, not the link name.
    fs::remove(b.f.dev("ttyUSB0"));
    b.f.deviceLink("ttyUSB0", realFile);
    b.f.addProcess(4242, "minicom", {realFile});
    const auto devices = scanSerialDevices(b.f.roots(), technician({b.dialout}, {b.dialout}));
    EXPECT_EQ(b.find(devices, "ttyUSB1")->comPorts, std::vector<int>{2});
    EXPECT_EQ(b.find(devices, "ttyUSB2")->comPorts, std::vector<int>{4});
    // ttyACM0 is in no ports.conf line.
    EXPECT_TRUE(b.find(devices, "ttyACM0")->comPorts.empty());
    const auto& holders = b.find(devices, "ttyUSB0")->holders;
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].program, "minicom");
    EXPECT_EQ(holders[0].pid, 4242);
}

// selectDevice returns Found with the device and the path to open, Ambiguous with the candidates,
// NoMatch, or Malformed; the rows cover USB ids, kernel names, link names and plain paths.
TEST(Discovery, SelectorsPickOneDeviceOrSayWhy)
{
    Bench b;
    const auto devices = scanSerialDevices(b.f.roots(), technician({b.dialout}, {b.dialout}));
    using O = Selection::Outcome;
    struct Row {
        std::string selector;
        O outcome;
        std::string device;  // the discovered device, empty when none
        std::string path;    // the path to open
        std::size_t candidates;
    };
    const std::string byId1 = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    const std::string byPath0 = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    // Hex matches in either case; vendor and product need four hex digits each. The shared serial
    // A10K1234 still leaves both twins, so it is Ambiguous with two candidates. A link name
    // resolves to the link's own path, not its target, so the stable name is what gets opened.
    const Row rows[] = {
        {"usb:067b:2303", O::Found, "ttyUSB2", b.f.dev("ttyUSB2"), 0},
        {"usb:2C7C:0125", O::Found, "ttyACM0", b.f.dev("ttyACM0"), 0},
        {"usb:2c7c:0125:0123456789", O::Found, "ttyACM0", b.f.dev("ttyACM0"), 0},
        {"usb:0403:6001", O::Ambiguous, "", "", 2},
        {"usb:0403:6001:A10K1234", O::Ambiguous, "", "", 2},
        {"usb:0403:6001:B99", O::NoMatch, "", "", 0},
        {"usb:1a86:7523", O::NoMatch, "", "", 0},
        {"usb:0403", O::Malformed, "", "", 0},
        {"usb:403:6001", O::Malformed, "", "", 0},
        {"usb:04g3:6001", O::Malformed, "", "", 0},
        {"ttyUSB1", O::Found, "ttyUSB1", b.f.dev("ttyUSB1"), 0},
        {byId1, O::Found, "ttyUSB1", b.f.dev("serial/by-id/" + byId1), 0},
        {byPath0, O::Found, "ttyUSB0", b.f.dev("serial/by-path/" + byPath0), 0},
        {b.f.dev("serial/by-path/" + byPath0), O::Found, "ttyUSB0", b.f.dev("serial/by-path/" + byPath0), 0},
        {b.f.dev("ttyUSB9"), O::NoMatch, "", "", 0},
        {"ttyUSB9", O::NoMatch, "", "", 0},
        // Any existing path keeps working, listed or not.
        {"/dev/null", O::Found, "", "/dev/null", 0},
    };
    for (const Row& r : rows) {
        const Selection s = selectDevice(r.selector, devices, b.f.roots());
        EXPECT_EQ(s.outcome, r.outcome) << r.selector;
        EXPECT_EQ(s.path, r.path) << r.selector;
        // A null device compares as the empty name.
        EXPECT_EQ(s.device ? s.device->name : "", r.device) << r.selector;
        EXPECT_EQ(s.candidates.size(), r.candidates) << r.selector;
    }
    // Candidates come in name order, ttyUSB0 before ttyUSB1.
    const Selection twins = selectDevice("usb:0403:6001", devices, b.f.roots());
    ASSERT_EQ(twins.candidates.size(), 2u);
    EXPECT_EQ(twins.candidates[0]->name, "ttyUSB0");
    EXPECT_EQ(twins.candidates[1]->name, "ttyUSB1");
}

// stableName uses by-path only when another device has the same ids and serial, by-id for a unique
// USB adapter, and the device path when there are no links.
TEST(Discovery, StableNamePrefersBenchPositionOnlyForIdenticalCables)
{
    Bench b;
    auto devices = scanSerialDevices(b.f.roots(), technician({b.dialout}, {b.dialout}));
    const std::pair<const char*, std::string> rows[] = {
        {"ttyUSB0", b.f.dev("serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0")},
        {"ttyUSB1", b.f.dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")},
        {"ttyUSB2", b.f.dev("serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0")},
        {"ttyACM0", b.f.dev("serial/by-id/usb-Quectel_EG25-G_0123456789-if00")},
        {"ttyS0", b.f.dev("ttyS0")},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(stableName(*b.find(devices, name), devices), expected) << name;

    // With its twin unplugged, the FTDI cable is known by its by-id name.
    HostFixture single;
    single.addUsb({"ttyUSB0", "1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234", "ftdi_sio",
                   "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "pci-0000:00:14.0-usb-0:1:1.0-port0"});
    devices = scanSerialDevices(single.roots(), technician({}, {}));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(stableName(devices[0], devices), single.dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"));
}

// accessFor decides mayOpen from the file's owner, group and mode and the identity, and reports
// separately whether the file's group is among the session groups and among the database groups.
TEST(Discovery, AccessFollowsOwnerGroupAndMode)
{
    HostFixture f;
    f.deviceFile("ttyUSB0", 0660);
    const gid_t g = fileGroup(f.dev("ttyUSB0"));
    struct Row {
        const char* what;
        unsigned mode;
        HostIdentity who;
        bool mayOpen, inSession, inDatabase;
    };
    HostIdentity root = technician({}, {});
    root.uid = 0;
    HostIdentity owner = technician({}, {});
    // The file was made by this process, so uid getuid() owns it.
    owner.uid = getuid();
    // Root opens at any mode. Only session groups grant access, so a group in the database alone
    // gives false. Mode 0640 gives the group read only, too little to open. 0666 opens for anyone
    // while the group flags stay false.
    const Row rows[] = {
        {"root", 0600, root, true, false, false},
        {"owner", 0600, owner, true, false, false},
        {"in the group", 0660, technician({g}, {g}), true, true, true},
        {"added, not logged in again", 0660, technician({}, {g}), false, false, true},
        {"not in the group", 0660, technician({}, {}), false, false, false},
        {"group may only read", 0640, technician({g}, {g}), false, true, true},
        {"open to all", 0666, technician({}, {}), true, false, false},
    };
    for (const Row& r : rows) {
        // One file, its mode changed for each row.
        chmod(f.dev("ttyUSB0").c_str(), r.mode);
        const DeviceAccess a = accessFor(f.dev("ttyUSB0"), r.who, f.roots());
        EXPECT_TRUE(a.exists) << r.what;
        EXPECT_EQ(a.mayOpen, r.mayOpen) << r.what;
        EXPECT_EQ(a.inSessionGroup, r.inSession) << r.what;
        EXPECT_EQ(a.inDatabaseGroup, r.inDatabase) << r.what;
    }
    // A missing device reports exists as false.
    EXPECT_FALSE(accessFor(f.dev("ttyUSB7"), technician({}, {}), f.roots()).exists);
}

// setPortDevice writes ports.conf's COM line and com.ini together. An existing COM3 line, even
// spaced as "COM3 = ", is replaced and a later duplicate dropped; a last line without newline gets
// one before the appended line; COM13 is not taken for COM3. The mode is kept, or 0644 for a new
// file.
TEST(PortsFile, SettingALineKeepsTheRestAndTheMode)
{
    HostFixture f;
    const std::string file = f.work() + "/ports.conf";
    struct Row {
        const char* what;
        std::string before;  // empty: no file
        unsigned mode;
        std::string after;
    };
    const Row rows[] = {
        {"new file", "", 0644, "COM3=/dev/new\n"},
        {"replaces and drops a duplicate", "# bench 2\nCOM1=/dev/a\n COM3 = /dev/old\nCOM3=/dev/older\n", 0600,
         "# bench 2\nCOM1=/dev/a\nCOM3=/dev/new\n"},
        {"appends after a last line without newline", "COM1=/dev/a", 0640, "COM1=/dev/a\nCOM3=/dev/new\n"},
        {"COM13 is not COM3", "COM13=/dev/x\n", 0644, "COM13=/dev/x\nCOM3=/dev/new\n"},
    };
    // comDevicePath reads from the working directory; it is checked at the end of each row.
    workingDirectory() = f.work();
    for (const Row& r : rows) {
        // Each row starts from no file or from its own before text.
        fs::remove(file);
        if (!r.before.empty()) {
            HostFixture::write(file, r.before);
            chmod(file.c_str(), r.mode);
        }
        const PortSetResult set = setPortDevice(f.work(), 3, "/dev/new");
        ASSERT_TRUE(set.ok()) << r.what << ": " << set.why;
        EXPECT_EQ(readFile(file), r.after) << r.what;
        EXPECT_EQ(readFile(f.work() + "/com.ini"), "COM Port Id :3\n ") << r.what;
        struct stat st{};
        stat(file.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, r.mode) << r.what;
        // Only the lock file stays beside the two data files.
        EXPECT_EQ(namesIn(f.work()), (std::vector<std::string>{".tolvan-ports.lock", "com.ini", "ports.conf"}))
            << r.what << ": no temporary left";
        EXPECT_EQ(comDevicePath(3), "/dev/new") << r.what;
    }
    workingDirectory().clear();

    // A folder that does not exist fails at ports.conf, and why names the folder.
    const PortSetResult nowhere = setPortDevice(f.work() + "/missing-dir", 3, "/dev/new");
    EXPECT_EQ(nowhere.failed, PortSetResult::Failed::PortsConf);
    EXPECT_NE(nowhere.why.find("missing-dir"), std::string::npos) << nowhere.why;
}

// What an earlier writer's fixed temporary name invited: a link planted there
// or at either file's name is replaced or refused, never written through.
TEST(PortsFile, PlantedLinksAreNeverWrittenThrough)
{
    HostFixture f;
    const std::string victim = (f.root / "victim").string();
    HostFixture::write(victim, "precious\n");
    chmod(victim.c_str(), 0600);
    struct Case {
        const char* what;
        const char* link;  // the name that is a link to the victim
        bool refused;
    };
    // A link at the former temporary name is left alone; a link at com.ini is replaced by a
    // regular file; ports.conf as a link is refused, with "symbolic link" in why.
    const Case cases[] = {
        {"the old fixed temporary name", "ports.conf.tmp", false},
        {"com.ini itself: the link is replaced", "com.ini", false},
        {"ports.conf itself: not a file to read", "ports.conf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The work folder is emptied for each case, so the link is its only entry.
        fs::remove_all(f.work());
        fs::create_directory(f.work());
        fs::create_symlink(victim, f.work() + "/" + c.link);
        const PortSetResult set = setPortDevice(f.work(), 3, "/dev/new");
        EXPECT_EQ(!set.ok(), c.refused) << set.why;
        if (c.refused) {
            EXPECT_NE(set.why.find("symbolic link"), std::string::npos) << set.why;
        }
        EXPECT_EQ(readFile(victim), "precious\n");
        struct stat st{};
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "never chmodded";
        // com.ini exists as a regular file exactly when the call succeeded; a refused run writes
        // no com.ini.
        EXPECT_EQ(fs::exists(f.work() + "/com.ini") && !fs::is_symlink(f.work() + "/com.ini"), !c.refused);
    }
}

// Both files change or neither: com.ini that cannot be replaced leaves ports.conf as it was.
TEST(PortsFile, ComIniThatCannotBeReplacedLeavesPortsConfAsItWas)
{
    HostFixture f;
    const std::string conf = f.work() + "/ports.conf";
    struct Case {
        const char* what;
        const char* portsBefore;  // nullptr: none
    };
    const Case cases[] = {
        {"ports.conf existed", "COM1=/dev/a\nCOM3=/dev/old\n"},
        {"no ports.conf before", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(f.work());
        // A directory named com.ini cannot be replaced by a file, so the call must fail at com.ini
        // and leave ports.conf as it was, or absent.
        fs::create_directories(f.work() + "/com.ini");
        if (c.portsBefore)
            HostFixture::write(conf, c.portsBefore);
        const PortSetResult set = setPortDevice(f.work(), 3, "/dev/new");
        EXPECT_EQ(set.failed, PortSetResult::Failed::ComIni);
        EXPECT_NE(set.why.find(f.work() + "/com.ini"), std::string::npos) << set.why;
        if (c.portsBefore) {
            EXPECT_EQ(readFile(conf), c.portsBefore);
        } else {
            EXPECT_FALSE(fs::exists(conf));
        }
        // The lock file and the com.ini directory remain, plus ports.conf when it existed.
        std::vector<std::string> left{".tolvan-ports.lock", "com.ini"};
        if (c.portsBefore)
            left.push_back("ports.conf");
        EXPECT_EQ(namesIn(f.work()), left) << "no temporary left";
    }
}

// Runs at once take turns: every one's line is in the file afterwards.
TEST(PortsFile, RunsAtOnceLoseNoLine)
{
    // Nine processes, one per port, each write their own line five times; no write may drop
    // another's line, so the file ends with each port's round 4 value.
    HostFixture f;
    std::vector<pid_t> children;
    for (int port = 1; port <= 9; ++port) {
        const pid_t pid = fork();
        if (pid == 0) {
            // A failed set makes the child exit 1, checked below.
            for (int round = 0; round < 5; ++round)
                if (!setPortDevice(f.work(), port, "/dev/r" + std::to_string(round) + "p" + std::to_string(port)).ok())
                    _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string expected;
    for (int port = 1; port <= 9; ++port)
        expected += "COM" + std::to_string(port) + "=/dev/r4p" + std::to_string(port) + "\n";
    std::string lines = readFile(f.work() + "/ports.conf");
    std::vector<std::string> sorted;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        sorted.push_back(line + "\n");
    // Sorted because line order depends on which child first added its port; COM1 to COM9 sort
    // numerically as single digits.
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const auto& line : sorted)
        joined += line;
    EXPECT_EQ(joined, expected);
}

// checkPortsFile reports whether the file exists and is readable, and one problem per bad line
// with 1-based line numbers; comments and blank lines pass.
TEST(PortsFile, CheckNamesEachBadLine)
{
    HostFixture f;
    const std::string file = f.work() + "/ports.conf";
    EXPECT_FALSE(checkPortsFile(file).exists);
    HostFixture::write(file, "# bench\n\nCOM1=/dev/ttyUSB0\nCOM0=/dev/x\nCOM3\nCOM4=\nPORT5=/dev/y\nCOM1=/dev/ttyUSB1\nCOM9 = /dev/z\n");
    const PortsFileCheck c = checkPortsFile(file);
    EXPECT_TRUE(c.exists && c.readable);
    std::vector<int> lines;
    for (const auto& p : c.problems)
        lines.push_back(p.line);
    EXPECT_EQ(lines, (std::vector<int>{4, 5, 6, 7, 8}));
    ASSERT_EQ(c.problems.size(), 5u);
    EXPECT_NE(c.problems[4].what.find("line 3"), std::string::npos) << c.problems[4].what;
}

namespace {

// One doctor scenario: setup changes the bench, who builds the identity from it, and one finding
// must have level and contain both text and fix.
struct DoctorCase {
    const char* what;
    std::function<void(Bench&)> setup;
    std::function<HostIdentity(const Bench&)> who;
    Finding::Level level;
    std::string text;  // part of that finding's text
    std::string fix;   // part of its fix
};

// In dialout in both session and database.
HostIdentity member(const Bench& b) { return technician({b.dialout}, {b.dialout}); }

// The clean bench: the Prolific cable is COM 1, com.ini selects it, nobody holds it.
void clean(Bench& b)
{
    // Removes the fixture's process 812 so nothing holds a device; COM 1 goes to ttyUSB2's by-id
    // link.
    fs::remove_all(b.f.root / "proc/812");
    HostFixture::write(b.f.work() + "/com.ini", "COM Port Id :1\n ");
    HostFixture::write(b.f.work() + "/ports.conf",
                       "COM1=" + b.f.dev("serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0") + "\n");
}

// One line per finding, used in failure messages.
std::string describe(const std::vector<Finding>& findings)
{
    std::string out;
    for (const auto& f : findings)
        out += std::string(levelWord(f.level)) + " " + f.text + " -- " + f.fix + "\n";
    return out;
}

}  // namespace

// With the clean bench and a member every finding is Ok, and each expected line appears.
TEST(Doctor, CleanBenchHasNothingToFix)
{
    Bench b;
    clean(b);
    const auto findings = runDoctor(b.f.roots(), member(b));
    for (const auto& f : findings)
        EXPECT_EQ(f.level, Finding::Level::Ok) << describe(findings);
    const std::string all = describe(findings);
    for (const char* expected : {"usb:067b:2303 Prolific Technology Inc. USB-Serial Controller", "user tech is in group dialout", "ModemManager is not running", "brltty is not running",
                                 "selects COM 1", "is well-formed", "COM 1 -> "})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
}

TEST(Doctor, NamesEachProblemWithItsFix)
{
    const std::string prolific = "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
    // A process holding a device gets a fix naming that device's USB ids; holding a COM device or
    // an adapter fails, holding ttyACM0 only warns. Process 700 fails when an adapter with ids
    // 1a86:7523 is present. Someone listed in the database but not the session is told to log in
    // again or use newgrp.
    const DoctorCase cases[] = {
        {"not in the group", clean, [](const Bench&) { return technician({}, {}); }, Finding::Level::Fail,
         "user tech is not in group dialout", "sudo usermod -aG dialout tech, then log out and log in again"},
        {"added but not logged in again", clean, [](const Bench& b) { return technician({}, {b.dialout}); },
         Finding::Level::Fail, "user tech was added to group dialout", "log out and log in again"},
        {"COM not openable by the user", clean, [](const Bench& b) { return technician({}, {b.dialout}); },
         Finding::Level::Fail, "COM 1 -> ", "newgrp dialout"},
        {"ModemManager running", [](Bench& b) { clean(b); b.f.addProcess(812, "ModemManager", {}); }, member,
         Finding::Level::Warn, "ModemManager is running (PID 812)",
         "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
        {"ModemManager holds a COM port",
         [](Bench& b) {
             clean(b);
             b.f.addProcess(812, "ModemManager", {b.f.dev("ttyUSB2")});
         },
         member, Finding::Level::Fail, "ModemManager (PID 812) holds " + std::string("/"),
         "ATTRS{idVendor}==\"067b\", ATTRS{idProduct}==\"2303\""},
        {"ModemManager holds a converter cable",
         [](Bench& b) {
             clean(b);
             b.f.addProcess(812, "ModemManager", {b.f.dev("ttyUSB0")});
         },
         member, Finding::Level::Fail, "ttyUSB0", "ATTRS{idVendor}==\"0403\""},
        {"ModemManager holds its modem",
         [](Bench& b) {
             clean(b);
             b.f.addProcess(812, "ModemManager", {b.f.dev("ttyACM0")});
         },
         member, Finding::Level::Warn, "ttyACM0", "ID_MM_DEVICE_IGNORE"},
        {"brltty and a CH340 cable",
         [](Bench& b) {
             clean(b);
             // Adds ttyUSB3 with ids 1a86:7523 and no by-id link, plus its device file.
             b.f.addUsb({"ttyUSB3", "1-5", "1a86", "7523", "QinHeng", "USB Serial", "", "ch341", "", "pci-0000:00:14.0-usb-0:5:1.0-port0"});
             b.f.deviceFile("ttyUSB3", 0660);
             b.f.addProcess(700, "brltty", {});
         },
         member, Finding::Level::Fail, "brltty is running (PID 700)", "sudo systemctl mask brltty-udev.service"},
        {"COM held by another program",
         [](Bench& b) {
             clean(b);
             b.f.addProcess(4242, "minicom", {b.f.dev("ttyUSB2")});
         },
         member, Finding::Level::Fail, "is held by minicom (PID 4242)", "kill 4242"},
        {"COM mapped to an unplugged cable",
         [](Bench& b) {
             clean(b);
             HostFixture::write(b.f.work() + "/ports.conf", "COM1=" + b.f.dev("serial/by-id/usb-gone-if00-port0") + "\n");
         },
         member, Finding::Level::Fail, "usb-gone-if00-port0 is not present (present: ", "tolvan port set 1 DEVICE"},
        {"com.ini missing", [](Bench& b) { clean(b); fs::remove(b.f.work() + "/com.ini"); }, member, Finding::Level::Warn,
         "there is no com.ini", "tolvan port set N"},
        {"com.ini names no port", [](Bench& b) { clean(b); HostFixture::write(b.f.work() + "/com.ini", "COM Port Id :x\n"); },
         member, Finding::Level::Fail, "names no COM port 1 to 9", "tolvan port set N"},
        {"ports.conf bad line",
         [](Bench& b) {
             clean(b);
             std::ofstream(b.f.work() + "/ports.conf", std::ios::app) << "PORT2=/dev/ttyUSB0\n";
         },
         member, Finding::Level::Fail, "ports.conf line 2 \"PORT2=/dev/ttyUSB0\"", "correct or remove that line"},
        {"no COM configured",
         [](Bench& b) {
             clean(b);
             fs::remove(b.f.work() + "/com.ini");
             fs::remove(b.f.work() + "/ports.conf");
         },
         member, Finding::Level::Warn, "no COM port is configured", "tolvan port set N DEVICE"},
    };
    for (const DoctorCase& c : cases) {
        // A fresh Bench per case, since the setups change it.
        Bench b;
        c.setup(b);
        const auto findings = runDoctor(b.f.roots(), c.who(b));
        // One finding must match all three parts.
        const bool found = std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
            return f.level == c.level && f.text.find(c.text) != std::string::npos && f.fix.find(c.fix) != std::string::npos;
        });
        EXPECT_TRUE(found) << c.what << "\n" << describe(findings);
        // Every finding that is not OK says how to fix it.
        for (const auto& f : findings)
            EXPECT_EQ(f.fix.empty(), f.level == Finding::Level::Ok) << c.what << ": " << f.text;
    }
}

// With ttyUSB2 locked, COM 1 must fail as held by another program although no holder process is
// recorded.
TEST(Doctor, PortLockedByAnotherProgramFails)
{
    Bench b;
    clean(b);
    const int fd = open(b.f.dev("ttyUSB2").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // A separate open file description, so the lock is another program's to us.
    const auto findings = runDoctor(b.f.roots(), member(b));
    // Unlocked only after runDoctor has returned.
    close(fd);
    const std::string all = describe(findings);
    EXPECT_NE(all.find("FAIL COM 1 -> " + b.f.dev(
                           "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0") +
                       " cannot be opened: held by another program"),
              std::string::npos)
        << all;
}
