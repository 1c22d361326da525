/*
 * Checks readRegularFile and openRegularFile, which accept only a regular file, a link to one
 * included, and report each refusal through a Status and a problem text naming the path.
 * readRegularFile also returns the bytes unchanged when the file is no larger than the limit, and
 * an empty string otherwise.
 */
#include "files/regular_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/archive/temp_dir.h"

namespace tolvan {
namespace {

using testing::TempDir;
using Status = RegularFile::Status;

TEST(RegularFile, ReadsWholeFilesUpToTheBoundExactly)
{
    TempDir dir;
    // The bytes hold CR LF, a NUL and 0xFF, so any text-mode translation or stop at a NUL would
    // show in the comparison.
    const std::string bytes = std::string("line\r\n\0binary\xFF", 14);
    const std::string path = dir.write("data", bytes);
    const struct {
        std::size_t limit;
        Status status;
    } cases[] = {
        {bytes.size() + 100, Status::Ok},
        {bytes.size(), Status::Ok},
        {bytes.size() - 1, Status::TooLarge},
        {0, Status::TooLarge},
    };
    // The limit is inclusive: a file of exactly limit bytes reads, one byte over is TooLarge with
    // no bytes, and an empty file passes even a limit of 0.
    for (const auto& c : cases) {
        const RegularFile read = readRegularFile(path, c.limit);
        EXPECT_EQ(read.status, c.status) << c.limit;
        EXPECT_EQ(read.bytes, c.status == Status::Ok ? bytes : std::string()) << c.limit;
        EXPECT_EQ(read.problem.empty(), c.status == Status::Ok) << read.problem;
        if (c.status == Status::TooLarge) {
            EXPECT_EQ(read.problem, path + " is larger than " + std::to_string(c.limit) + " bytes");
        }
    }
    EXPECT_TRUE(readRegularFile(dir.write("empty", ""), 0).ok());
    // A link to a regular file is one.
    std::filesystem::create_symlink(path, dir.path() + "/link");
    EXPECT_EQ(readRegularFile(dir.path() + "/link", 100).bytes, bytes);
}

TEST(RegularFile, EverythingElseIsRefusedAtOnceNamingThePath)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO that has a writer would deliver data forever; still refused.
    const std::string socketPath = dir.path() + "/socket";
    // Binding a Unix socket leaves a socket node at socketPath for the refusal cases.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so the zero-filled address keeps a terminating NUL after the copied path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        std::string path;
        Status status;
        std::string problem;
    } cases[] = {
        {fifo, Status::NotRegular, "cannot open " + fifo + ": not a regular file (a FIFO)"},
        {socketPath, Status::NotRegular, "cannot open " + socketPath + ": not a regular file (a socket)"},
        {"/dev/zero", Status::NotRegular, "cannot open /dev/zero: not a regular file (a character device)"},
        {dir.path(), Status::NotRegular, "cannot open " + dir.path() + ": Is a directory"},
        {dir.path() + "/none", Status::Missing, "cannot open " + dir.path() + "/none: No such file or directory"},
        {dir.path() + "/none/deeper", Status::Missing, "cannot open " + dir.path() + "/none/deeper: No such file or directory"},
        {"", Status::Missing, "cannot open : No such file or directory"},
    };
    for (const auto& c : cases) {
        const RegularFile read = readRegularFile(c.path, 1 << 20);
        EXPECT_EQ(read.status, c.status) << c.path;
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.bytes, "");
        RegularFile why;
        // openRegularFile returns -1 on each refusal and puts the same problem text into why.
        EXPECT_EQ(openRegularFile(c.path, why), -1) << c.path;
        EXPECT_EQ(why.problem, c.problem);
    }
    ::close(sock);
}

}  // namespace
}  // namespace tolvan
