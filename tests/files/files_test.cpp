// The file rules on their own: whole files or nothing, no link followed
// where the tool chose the name, nothing waited on, a file size limit that
// ends a write like a full disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/data_home.h"
#include "files/folder.h"
#include "files/folder_listing.h"
#include "files/regular_file.h"
#include "files/write_file.h"

using namespace tolvan;
using namespace tolvan::files;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned modeOf(const std::string& path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tolvan-files-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string put(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    }
    std::string dir;
};

}  // namespace

TEST_F(Files, WholeFilesOrNothingAndOnlyItsOwnTemporaryRemoved)
{
    const std::string target = dir + "/out.tvn";
    // Files that merely look like temporaries are someone else's.
    put("out.tvn.part", "not ours");
    put(".out.tvn.AAAAAA", "not ours either");

    WriteResult w = writeFileAt(target, "first\n", 0640, Existing::Keep);
    ASSERT_TRUE(w.ok) << w.message;
    EXPECT_EQ(modeOf(target), 0640u);
    w = writeFileAt(target, "second\n", 0600, Existing::Keep);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, EEXIST);
    EXPECT_EQ(slurp(target), "first\n");
    w = writeFileAt(target, "third\n", 0600, Existing::Replace);
    ASSERT_TRUE(w.ok) << w.message;
    EXPECT_EQ(slurp(target), "third\n");

    // A staged file never committed leaves nothing behind.
    {
        const Folder folder = openFolder(dir, false);
        WriteResult staged;
        StagedFile s = StagedFile::stage(folder, "later.tvn", "x", 0600, Existing::Keep, &staged);
        ASSERT_TRUE(staged.ok) << staged.message;
        EXPECT_EQ(names(dir).size(), 4u);
    }
    EXPECT_EQ(names(dir), (std::vector<std::string>{".out.tvn.AAAAAA", "out.tvn", "out.tvn.part"}));

    const WriteResult nowhere = writeFileAt(dir + "/missing/x.tvn", "x", 0600, Existing::Keep);
    EXPECT_FALSE(nowhere.ok);
    EXPECT_EQ(nowhere.error, ENOENT);
    EXPECT_EQ(probeCreatable(dir + "/missing/x.tvn"), "cannot create a file in " + dir + "/missing: No such file or directory");
    EXPECT_EQ(probeCreatable(target), "");
    EXPECT_EQ(names(dir).size(), 3u);
}

// A link planted at the name the tool writes is replaced or refused, and
// what it points to is neither written nor chmodded.
TEST_F(Files, LinksAtTheNameAreNeverWrittenThrough)
{
    const std::string victim = put("victim", "precious");
    chmod(victim.c_str(), 0644);
    fs::create_directory(dir + "/work");
    struct Case {
        const char* what;
        Existing existing;
        bool written;
    };
    const Case cases[] = {
        {"kept: the name is taken", Existing::Keep, false},
        {"replaced: the link itself goes", Existing::Replace, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/work/out");
        fs::create_symlink(victim, dir + "/work/out");
        const WriteResult w = writeFileAt(dir + "/work/out", "new", 0600, c.existing);
        EXPECT_EQ(w.ok, c.written) << w.message;
        EXPECT_EQ(fs::is_symlink(dir + "/work/out"), !c.written);
        EXPECT_EQ(slurp(victim), "precious");
        EXPECT_EQ(modeOf(victim), 0644u);
    }

    // Read where the tool chose the name: a link there is refused, not followed.
    const Folder work = openFolder(dir + "/work", false);
    fs::remove(dir + "/work/out");
    fs::create_symlink(victim, dir + "/work/out");
    const RegularFile read = readRegularFileAt(work, "out", 100);
    EXPECT_EQ(read.status, RegularFile::Status::NotRegular);
    EXPECT_EQ(read.problem, "cannot open " + dir + "/work/out: not a regular file (a symbolic link)");
}

// A trace written as the run goes: a regular file emptied, anything else refused at once.
TEST_F(Files, OutputFilesAreRegularFilesOnly)
{
    const std::string victim = put("victim", "precious");
    fs::create_symlink(victim, dir + "/link");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    put("old", "old trace");
    struct Case {
        const char* name;
        bool opens;
    };
    const Case cases[] = {{"new", true}, {"old", true}, {"link", false}, {"fifo", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const int fd = openOutputFile(dir + "/" + c.name, 0644, &why);
        EXPECT_EQ(fd >= 0, c.opens) << why;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "t", 1), 1);
            ::close(fd);
            EXPECT_EQ(slurp(dir + "/" + c.name), "t");
        } else {
            EXPECT_NE(why.find(dir + "/" + c.name), std::string::npos) << why;
        }
    }
    EXPECT_EQ(slurp(victim), "precious");
}

// Private folders: made 0700 whatever the umask; an existing one is taken
// only when it is a real folder of the user's that others may not write.
TEST_F(Files, PrivateFoldersAreTheUsersAlone)
{
    const mode_t saved = umask(0);
    const Folder made = openPlace({dir + "/home", "tolvan/backups"}, true);
    umask(saved);
    ASSERT_TRUE(made.ok()) << made.problem();
    EXPECT_EQ(modeOf(dir + "/home/tolvan"), 0700u);
    EXPECT_EQ(modeOf(dir + "/home/tolvan/backups"), 0700u);
    EXPECT_TRUE(openPlace({dir + "/home", "tolvan/backups"}, false).ok());

    // An owner check against another user: the folder is ours, so refused.
    FolderRules other;
    other.owner = geteuid() + 1;
    const Folder foreign = openPlace({dir + "/home", "tolvan"}, false, other);
    EXPECT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.problem(), "cannot open " + dir + "/home/tolvan: it belongs to user " + std::to_string(geteuid())
                                     + ", not to you (user " + std::to_string(geteuid() + 1)
                                     + "); remove it and run again");
    // Readable by others is fine; writable is not.
    chmod((dir + "/home/tolvan").c_str(), 0755);
    EXPECT_TRUE(openPlace({dir + "/home", "tolvan"}, false).ok());
    chmod((dir + "/home/tolvan").c_str(), 0702);
    EXPECT_FALSE(openPlace({dir + "/home", "tolvan"}, true).ok());
    EXPECT_EQ(modeOf(dir + "/home/tolvan"), 0702u) << "refused, not changed";

    // A missing one is only missing when not to be created.
    const Folder missing = openPlace({dir + "/nothing", "tolvan"}, false);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_FALSE(fs::exists(dir + "/nothing"));
}

TEST_F(Files, DataHomeIsNeverASharedPlace)
{
    const auto saved = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto xdg = saved("XDG_DATA_HOME");
    const auto home = saved("HOME");
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {"/x/data", "/h", "/x/data"},
        {"relative", "/h", "/h/.local/share"},
        {nullptr, "/h", "/h/.local/share"},
        {nullptr, "", std::string(me->pw_dir) + "/.local/share"},
        {nullptr, nullptr, std::string(me->pw_dir) + "/.local/share"},
    };
    for (const Case& c : cases) {
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(dataHome(), c.expected) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    xdg ? setenv("XDG_DATA_HOME", xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
}

// Under ulimit -f the write fails with EFBIG as on a full disk; the program
// is not killed, and no temporary file stays. Run in a child with the
// signal's default action, as a program starts.
TEST_F(Files, AFileSizeLimitEndsTheWriteLikeAFullDisk)
{
    const std::string target = dir + "/big.tvn";
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        ignoreFileSizeSignal();
        rlimit small{16, 16};
        setrlimit(RLIMIT_FSIZE, &small);
        const WriteResult w = writeFileAt(target, std::string(100, 'x'), 0600, Existing::Keep);
        _exit(!w.ok && w.error == EFBIG && w.step == "write" && w.message.find(target) != std::string::npos ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(names(dir).empty());
}

// A chooser lists by these: every name as its bytes, each with the kind of the
// name itself, so that what it offers can be opened as a regular file.
TEST_F(Files, AFolderIsListedByItsNamesBytesAndKinds)
{
    const std::string latin1 = "caf\xe9-\xff.tvn";
    put(latin1, "3\n");
    put("notes.txt", "x");
    put("Upper.TVN", "1\n");
    fs::create_directory(dir + "/sub\xe4");
    ASSERT_EQ(0, mkfifo((dir + "/pipe.tvn").c_str(), 0600));
    fs::create_symlink(dir + "/" + latin1, dir + "/link.tvn");
    fs::create_symlink(dir + "/sub\xe4", dir + "/linked-folder");

    const FolderListing listing = listFolder(openFolder(dir, false));
    ASSERT_TRUE(listing.ok) << listing.problem;
    EXPECT_FALSE(listing.truncated);
    std::map<std::string, FolderEntry> by;
    for (const FolderEntry& e : listing.entries)
        by[e.name] = e;
    ASSERT_EQ(7u, by.size()) << "no . or .., every name once";
    const struct {
        std::string name;
        FolderEntry::Kind kind;
        std::uint64_t size;
    } expected[] = {
        {latin1, FolderEntry::Kind::Regular, 2},
        {"notes.txt", FolderEntry::Kind::Regular, 1},
        {"Upper.TVN", FolderEntry::Kind::Regular, 2},
        {"sub\xe4", FolderEntry::Kind::Folder, 0},
        {"pipe.tvn", FolderEntry::Kind::Other, 0},
        {"link.tvn", FolderEntry::Kind::Link, 0},
        {"linked-folder", FolderEntry::Kind::Link, 0},
    };
    for (const auto& want : expected) {
        ASSERT_TRUE(by.count(want.name)) << want.name;
        EXPECT_EQ(want.kind, by[want.name].kind) << want.name;
        EXPECT_EQ(want.size, by[want.name].size) << want.name;
    }
    EXPECT_GT(by[latin1].modified, 0);

    EXPECT_TRUE(hasSuffix("Upper.TVN", ".tvn"));
    EXPECT_TRUE(hasSuffix(latin1, ".tvn"));
    EXPECT_FALSE(hasSuffix("notes.txt", ".tvn"));
    EXPECT_FALSE(hasSuffix("vn", ".tvn"));

    // A bound: the first names only, and the listing says so.
    const FolderListing some = listFolder(openFolder(dir, false), 3);
    ASSERT_TRUE(some.ok);
    EXPECT_TRUE(some.truncated);
    EXPECT_EQ(3u, some.entries.size());

    // A folder that cannot be opened: the reason, naming it.
    const FolderListing missing = listFolder(openFolder(dir + "/gone", false));
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(std::string::npos, missing.problem.find(dir + "/gone")) << missing.problem;
}
