#pragma once
// What the tests that run the built tool against a simulated radio share: a
// folder of the test's own under /tmp, removed with everything in it even when
// the test fails half-way; files written into it; the radio running for the
// test's length. A fixture names its folder and may set the radio up (its
// serial number) before calling SetUp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_check.h"
#include "sim/simulated_radio.h"

namespace tolvan::testing {

class ToolTest : public ::testing::Test {
protected:
    explicit ToolTest(std::string name) : name_(std::move(name)) {}

    void SetUp() override
    {
        std::string tmpl = "/tmp/tolvan-" + name_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        radio.start();
    }
    void TearDown() override
    {
        radio.stop();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // codeplug.tvn: one record of length bytes of value at address.
    std::string oneRecordArchive(long address, std::size_t length, unsigned char value) const
    {
        ArchiveRecord r;
        r.address = address;
        r.data.assign(length, value);
        r.length = static_cast<long>(length);
        return write("codeplug.tvn", formatArchive({r}));
    }

    std::string dir;
    sim::SimulatedRadio radio;

private:
    std::string name_;
};

}  // namespace tolvan::testing
