#include <gtest/gtest.h>

#include "service/cause_line.h"

using namespace tolvan;

TEST(CauseLine, NamesErrorDeviceAndPlaceOrNothingOnSuccess)
{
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
    for (const Case& c : {Case{"bad write", badWrite, "  cause: BadWrite (6206) on /dev/ttyUSB0: record 2 of 3, address 0x004000"},
                          Case{"interrupted", interrupted, "  cause: Interrupted on /dev/ttyUSB1: record 1 of 2, address 0x000100"},
                          Case{"no code", differs, "  cause: first difference"}}) {
        SCOPED_TRACE(c.name);
        const auto lines = causeLines(c.r, "");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(causeText(c.r, ""), std::string(c.line).substr(2));
    }
}

TEST(CauseLine, PortThatCannotBeOpenedNamesTheRequestedDevice)
{
    FlowResult busy;
    busy.outcome = FlowResult::Outcome::Refused;
    busy.errorCode = 6005;
    const auto lines = causeLines(busy, "/nonexistent/radio");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("  cause: PortInUseError (6005) on /nonexistent/radio", 0), 0u) << lines[0];
}
