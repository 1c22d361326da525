/*
 * Checks the cause lines that explain a finished flow and the access advice given when a serial
 * device cannot be opened. causeLines and causeText get hand-built FlowResult values and must
 * return exact strings. accessLines gets an errno, a DeviceAccess description and a user name, and
 * must return exactly the expected lines or none at all.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "service/cause_line.h"

using namespace tolvan;

TEST(CauseLine, NamesErrorDeviceAndPlaceOrNothingOnSuccess)
{
    // A default FlowResult counts as success, so it yields no cause line and an empty cause text.
    FlowResult ok;
    EXPECT_TRUE(causeLines(ok, "").empty());
    EXPECT_EQ(causeText(ok, ""), "");

    struct Case {
        const char* name;
        FlowResult r;
        const char* line;
    };
    FlowResult badWrite;
    badWrite.outcome = FlowResult::Outcome::Failed;
    badWrite.errorCode = 6206;
    badWrite.devicePath = "/dev/ttyUSB0";
    badWrite.detail = "record 2 of 3, address 0x004000";
    FlowResult interrupted;
    interrupted.outcome = FlowResult::Outcome::Interrupted;
    interrupted.errorClass = texts::kInterruptedClass;
    interrupted.devicePath = "/dev/ttyUSB1";
    interrupted.detail = "record 1 of 2, address 0x000100";
    FlowResult differs;
    differs.outcome = FlowResult::Outcome::Failed;
    differs.detail = "first difference";
    // Each expected line shows the layout: "cause: ", then the error name, then the code in
    // parentheses when errorCode is set, then "on <device>" when devicePath is set, then the
    // detail. With no code, class or device, only the detail follows.
    for (const Case& c : {Case{"bad write", badWrite, "  cause: BadWrite (6206) on /dev/ttyUSB0: record 2 of 3, address 0x004000"},
                          Case{"interrupted", interrupted, "  cause: Interrupted on /dev/ttyUSB1: record 1 of 2, address 0x000100"},
                          Case{"no code", differs, "  cause: first difference"}}) {
        SCOPED_TRACE(c.name);
        const auto lines = causeLines(c.r, "");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        // causeText is the same sentence without the two-space indent of the line, hence
        // substr(2).
        EXPECT_EQ(causeText(c.r, ""), std::string(c.line).substr(2));
    }
}

TEST(CauseLine, PortThatCannotBeOpenedNamesTheRequestedDevice)
{
    FlowResult busy;
    busy.outcome = FlowResult::Outcome::Refused;
    busy.errorCode = 6005;
    // The refused result names no device, so the line must name the path passed as the second
    // argument. rfind with position 0 tests only the prefix, which leaves any further lines
    // unchecked.
    const auto lines = causeLines(busy, "/nonexistent/radio");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("  cause: PortInUseError (6005) on /nonexistent/radio", 0), 0u) << lines[0];
}

TEST(CauseLine, AdvisesAGroupOnlyWhereJoiningItHelps)
{
    // Builds an existing device owned by uid 0. groupGrantsAccess holds when the group bits give
    // read and write (0060) and the others bits do not. For example 0660 gives true, while 0640
    // and 0000 give false.
    auto device = [](unsigned mode, gid_t group, const char* groupName, bool inDatabase, bool inSession) {
        discovery::DeviceAccess a;
        a.exists = true;
        a.owner = 0;
        a.group = group;
        a.groupName = groupName;
        a.mode = mode;
        a.groupGrantsAccess = (mode & 0060) == 0060 && (mode & 0006) != 0006;
        a.inDatabaseGroup = inDatabase;
        a.inSessionGroup = inSession;
        return a;
    };
    struct Case {
        const char* name;
        int error;
        discovery::DeviceAccess access;
        std::vector<std::string> lines;
    };
    // Group advice appears only when the group grants access and is not gid 0. Database membership
    // without session membership turns the usermod advice into re-login advice, and every other
    // access case gets the administrator's udev advice. ENOENT with an empty DeviceAccess gives
    // only the plug-in advice, and EBUSY gives no lines even for a user already in the group.
    const Case cases[] = {
        {"not in the group", EACCES, device(0660, 20, "dialout", false, false),
         {"  user tech may not open /dev/ttyUSB0, which belongs to group dialout",
          "  advice: add the user to that group (sudo usermod -aG dialout tech), then log in again"}},
        {"added, not logged in again", EACCES, device(0660, 20, "dialout", true, false),
         {"  user tech may not open /dev/ttyUSB0, which belongs to group dialout",
          "  advice: user tech is in that group, but this session started before that: log out and log in again (or start a shell with: newgrp dialout)"}},
        {"mode 000: no group can open it", EACCES, device(0000, 0, "root", false, false),
         {"  user tech may not open /dev/ttyUSB0 (owner root, group root, mode 000): no group of this user may read and write it",
          "  advice: an administrator must change its owner, group or mode, for example with a udev rule: KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\""}},
        {"root's group is never advised", EACCES, device(0660, 0, "root", false, false),
         {"  user tech may not open /dev/ttyUSB0 (owner root, group root, mode 660): no group of this user may read and write it",
          "  advice: an administrator must change its owner, group or mode, for example with a udev rule: KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\""}},
        {"group may only read", EACCES, device(0640, 20, "dialout", false, false),
         {"  user tech may not open /dev/ttyUSB0 (owner root, group dialout, mode 640): no group of this user may read and write it",
          "  advice: an administrator must change its owner, group or mode, for example with a udev rule: KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\""}},
        {"missing device", ENOENT, discovery::DeviceAccess{},
         {"  advice: the device is not there: plug in the radio's cable, then find its name with: tolvan port list"}},
        {"busy: no access advice", EBUSY, device(0660, 20, "dialout", true, true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole vector is compared, so an extra or a missing line fails the case just as a
        // wrong word does.
        EXPECT_EQ(accessLines("/dev/ttyUSB0", c.error, c.access, "tech"), c.lines);
    }
}
