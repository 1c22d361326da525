#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "files/write_file.h"
#include "service/backup_store.h"
#include "service/memory_image.h"

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

ArchiveRecord rec(long address, std::vector<unsigned char> data)
{
    ArchiveRecord r;
    r.address = address;
    r.length = static_cast<long>(data.size());
    r.data = std::move(data);
    return r;
}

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
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tolvan-store-XXXXXX";
        dir = mkdtemp(tmpl);
        oldUmask = umask(022);
        const char* xdg = std::getenv("XDG_DATA_HOME");
        oldXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    void TearDown() override
    {
        umask(oldUmask);
        if (oldXdg)
            setenv("XDG_DATA_HOME", oldXdg->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }
    std::string dir;
    mode_t oldUmask = 022;
    std::optional<std::string> oldXdg;
};

}  // namespace

TEST(MemoryImage, LaterRecordsWinAndEachAddressIsOnce)
{
    struct Case {
        const char* name;
        std::vector<ArchiveRecord> records;
        std::vector<ArchiveRecord> image;
    };
    const Case cases[] = {
        {"apart, out of order", {rec(0x20, {1, 2}), rec(0x10, {3})}, {rec(0x10, {3}), rec(0x20, {1, 2})}},
        {"overlap: the later record's bytes stay", {rec(0x10, {1, 1, 1, 1}), rec(0x12, {9, 9, 9})},
         {rec(0x10, {1, 1, 9, 9, 9})}},
        {"an earlier record inside a later one is hidden", {rec(0x11, {7}), rec(0x10, {5, 5, 5})}, {rec(0x10, {5, 5, 5})}},
        {"adjacent records join", {rec(0x10, {1, 2}), rec(0x12, {3})}, {rec(0x10, {1, 2, 3})}},
        {"the same range twice", {rec(0x10, {1, 2}), rec(0x10, {4, 5})}, {rec(0x10, {4, 5})}},
        {"empty records leave nothing", {rec(0x10, {}), rec(0x30, {6})}, {rec(0x30, {6})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = memoryImage(c.records);
        ASSERT_EQ(image.size(), c.image.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            EXPECT_EQ(image[i].address, c.image[i].address);
            EXPECT_EQ(image[i].length, c.image[i].length);
            EXPECT_EQ(image[i].data, c.image[i].data);
        }
    }
}

TEST(MemoryImage, DifferencesAreRunsOfDifferingAddresses)
{
    const std::vector<ArchiveRecord> want{rec(0x100, {1, 2, 3, 4, 5, 6}), rec(0x200, {7, 8})};
    const std::vector<ArchiveRecord> read{rec(0x100, {1, 0, 0, 4, 5, 0}), rec(0x200, {7, 8})};
    const auto d = differences(want, read);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].address, 0x101);
    EXPECT_EQ(d[0].radio, (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(d[0].archive, (std::vector<unsigned char>{2, 3}));
    EXPECT_EQ(d[1].address, 0x105);
    EXPECT_EQ(d[1].length(), 1);
    EXPECT_TRUE(differences(want, want).empty());
    EXPECT_EQ(recordAt({rec(0x10, {1, 1, 1}), rec(0x11, {2})}, 0x11), 2);
    EXPECT_EQ(recordAt({rec(0x10, {1, 1, 1}), rec(0x11, {2})}, 0x12), 1);
    EXPECT_EQ(recordAt({rec(0x10, {1})}, 0x11), 0);
}

TEST(BackupNames, UnsafeSerialNumbersAreEscapedAndComeBack)
{
    struct Case {
        std::string serial;
        std::string folder;
    };
    const Case cases[] = {
        {"TVN0012345", "TVN0012345"},
        {"AB/CD/../x", "AB%2FCD%2F..%2Fx"},
        {"..", "%2E."},
        {"  lower ok", "%20%20lower%20ok"},
        {std::string("A\nB\x01\x7F\xC3", 6) + "%", "A%0AB%01%7F%C3%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(escapeName(c.serial), c.folder);
        EXPECT_EQ(unescapeName(c.folder), c.serial);
        EXPECT_EQ(escapeName(c.serial).find('/'), std::string::npos);
    }
    EXPECT_EQ(backupTimeText(0), "19700101T000000Z");
    EXPECT_EQ(displayTime(86400 + 3661), "1970-01-02 01:01:01 UTC");
}

TEST_F(Scratch, BackupsRootFollowsXdgDataHomeThenHome)
{
    EXPECT_EQ(backupsRoot(), dir + "/data/tolvan/backups");
    setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(backupsRoot(), std::string(home) + "/.local/share/tolvan/backups");
    }
    unsetenv("XDG_DATA_HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", "/h", 1);
    EXPECT_EQ(backupsRoot(), "/h/.local/share/tolvan/backups");
    // Without HOME the user's passwd entry says where home is; never a shared place.
    unsetenv("HOME");
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(backupsRoot(), std::string(me->pw_dir) + "/.local/share/tolvan/backups");
    if (!savedHome.empty())
        setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(Scratch, BackupIsAPrivateRestorableArchiveNamingItsRadio)
{
    const std::vector<ArchiveRecord> image{rec(0x100, {0x12, 0x34, 0xAB}), rec(0x2000, {0xFF})};
    BackupInfo info;
    info.serial = "AB/CD\x01 xyz";
    info.tempComp = 0x0012ABCD;
    info.taken = 1700000000;
    info.archiveName = "site plan.tvn";
    for (mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(dir + "/data");
        umask(mask);
        std::string error;
        const files::Folder opened = openBackupFolder(backupsPlace(), info.serial, &error);
        ASSERT_TRUE(opened.ok()) << error;
        const std::string folder = opened.path();
        EXPECT_EQ(folder, backupsRoot() + "/AB%2FCD%01%20xyz");
        const std::string path = saveBackup(opened, info, backupText(image, info), &error);
        ASSERT_FALSE(path.empty()) << error;
        EXPECT_EQ(path, folder + "/20231114T221320Z-site%20plan.tvn");
        EXPECT_EQ(modeOf(backupsRoot()), 0700u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(names(folder), std::vector<std::string>{"20231114T221320Z-site%20plan.tvn"}) << "no temporary left";

        // An ordinary archive for every reader; the lines after it name the radio.
        const ArchiveCheck a = checkArchiveFile(path);
        ASSERT_TRUE(a.ok) << a.message();
        ASSERT_EQ(a.records.size(), 2u);
        EXPECT_EQ(a.records[0].data, image[0].data);
        const auto back = readBackupInfo(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->serial, info.serial);
        EXPECT_EQ(back->tempComp, info.tempComp);
        EXPECT_EQ(back->taken, info.taken);
        EXPECT_EQ(back->archiveName, info.archiveName);

        // A second backup in the same second gets its own name; the first stays.
        const std::string second = saveBackup(opened, info, "1\n0\n0\n\n", &error);
        EXPECT_EQ(second, folder + "/20231114T221320Z-site%20plan-2.tvn");
        EXPECT_EQ(slurp(path), backupText(image, info));

        // The second names no radio in its text; its folder does.
        const auto listed = listBackups(backupsPlace(), info.serial);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].path, path);
        EXPECT_EQ(listed[0].bytes, 4);
        EXPECT_EQ(listed[1].path, second);
        EXPECT_EQ(listed[1].info.serial, info.serial);
        EXPECT_EQ(listed[1].bytes, 0);
        EXPECT_TRUE(listBackups(backupsPlace(), "OTHERRADIO").empty());
    }
}

TEST_F(Scratch, BackupTooLargeForItsNamingLinesStillNamesItsRadioByFolder)
{
    // Data that fills the archive buffer: the naming lines must not push it past.
    std::vector<unsigned char> big(7900, 0x5A);
    const std::vector<ArchiveRecord> image{rec(0, big)};
    BackupInfo info;
    info.serial = "TVN0012345";
    info.taken = 1700000000;
    const std::string text = backupText(image, info);
    EXPECT_LE(text.size(), 16000u);
    std::string error;
    const files::Folder folder = openBackupFolder(backupsPlace(), info.serial, &error);
    const std::string path = saveBackup(folder, info, text, &error);
    ASSERT_FALSE(path.empty()) << error;
    EXPECT_TRUE(checkArchiveFile(path).ok);
    const auto back = readBackupInfo(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, "TVN0012345");
    EXPECT_EQ(back->taken, info.taken);

    // Outside the backups folder, a plain archive names no radio.
    const std::string plain = dir + "/plain.tvn";
    std::ofstream(plain) << formatArchive(image);
    EXPECT_FALSE(readBackupInfo(plain));
}

TEST_F(Scratch, FolderThatCannotBeMadeIsNamed)
{
    std::ofstream(dir + "/data") << "a file where the data folder should be";
    EXPECT_NE(prepareBackupsRoot(backupsPlace()).find(dir + "/data"), std::string::npos);
    std::string error;
    EXPECT_FALSE(openBackupFolder(backupsPlace(), "TVN0012345", &error).ok());
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    EXPECT_NE(prepareBackupsRoot(files::FolderPlace{}).find("XDG_DATA_HOME"), std::string::npos);
}

// A folder of the tool's that is a link, someone else's, or open to others'
// writes is refused by name; its target is neither written into nor chmodded.
TEST_F(Scratch, BackupFoldersThatAreNotTheUsersAloneAreRefused)
{
    const std::string root = dir + "/data/tolvan/backups";
    const std::string elsewhere = dir + "/elsewhere";
    BackupInfo info;
    info.serial = "TVN0012345";
    info.taken = 1700000000;
    struct Case {
        const char* what;
        std::string folder;       // the folder that is planted
        const char* kind;         // "link", "foreign" or "open"
        const char* said;
    };
    const Case cases[] = {
        {"backups folder is a link", root, "link", "symbolic link"},
        {"radio folder is a link", root + "/TVN0012345", "link", "symbolic link"},
        {"tool folder is a link", dir + "/data/tolvan", "link", "symbolic link"},
        {"radio folder of another user", root + "/TVN0012345", "foreign", "belongs to user"},
        {"backups folder others may write", root, "open", "other users may write into it (mode 0777)"},
        {"tool folder its group may write", dir + "/data/tolvan", "open", "(mode 0770)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir + "/data");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        chmod(elsewhere.c_str(), 0755);
        fs::create_directories(files::folderOf(c.folder));
        files::FolderRules rules;
        if (std::string(c.kind) == "link") {
            fs::create_directory_symlink(elsewhere, c.folder);
        } else {
            fs::create_directories(c.folder);
            if (std::string(c.kind) == "open")
                chmod(c.folder.c_str(), std::string(c.what).find("group") != std::string::npos ? 0770 : 0777);
            else if (geteuid() == 0)
                ASSERT_EQ(chown(c.folder.c_str(), 4321, 4321), 0);
            else
                rules.owner = geteuid() + 1;  // ours, but it must be someone else's to be refused
        }
        std::string error;
        const files::Folder folder = openBackupFolder(backupsPlace(), info.serial, &error, rules);
        EXPECT_FALSE(folder.ok());
        EXPECT_NE(error.find(c.folder), std::string::npos) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        if (folder.ok())
            saveBackup(folder, info, "1\n0\n0\n\n", &error);
        if (c.folder != root + "/TVN0012345") {
            // The check before any radio work says the same.
            EXPECT_NE(prepareBackupsRoot(backupsPlace(), rules).find(c.said), std::string::npos);
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
        EXPECT_EQ(modeOf(elsewhere), 0755u) << "never chmodded";

        // Nor listed: such a folder holds no backup of the user's.
        fs::create_directories(root + "/TVN0012345");
        std::ofstream(root + "/TVN0012345/20231114T221320Z-x.tvn") << "1\n0\n0\n\n# tolvan backup\n# serial X\n";
        std::string problem;
        EXPECT_TRUE(listBackups(backupsPlace(), "", &problem, rules).empty());
        if (c.folder != root + "/TVN0012345") {
            EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        }
    }
}

// Listing never waits on a FIFO named like a backup, nor reads one as data.
TEST_F(Scratch, FifosInTheBackupsFolderArePassedOver)
{
    BackupInfo info;
    info.serial = "TVN0012345";
    info.taken = 1700000000;
    std::string error;
    const files::Folder folder = openBackupFolder(backupsPlace(), info.serial, &error);
    ASSERT_TRUE(folder.ok()) << error;
    const std::string saved = saveBackup(folder, info, backupText({rec(0x100, {1, 2})}, info), &error);
    ASSERT_FALSE(saved.empty()) << error;
    ASSERT_EQ(mkfifo((folder.path() + "/20231114T221321Z-fifo.tvn").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((backupsRoot() + "/TVN0099999").c_str(), 0600), 0);
    const auto listed = listBackups(backupsPlace(), "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, saved);
    EXPECT_FALSE(readBackupInfo(folder.path() + "/20231114T221321Z-fifo.tvn"));
}

// A backup's header and the radio folder it lies in must agree for restore to trust it.
TEST_F(Scratch, TheRadioFolderABackupLiesInIsKnown)
{
    BackupInfo info;
    info.serial = "TVN0012345";
    info.taken = 1700000000;
    std::string error;
    const files::Folder folder = openBackupFolder(backupsPlace(), "OTHER%RADIO", &error);
    ASSERT_TRUE(folder.ok()) << error;
    const std::string path = saveBackup(folder, info, backupText({rec(0x100, {1, 2})}, info), &error);
    EXPECT_EQ(backupFolderSerial(path), "OTHER%RADIO");
    EXPECT_EQ(readBackupInfo(path)->serial, "TVN0012345");
    const std::string outside = dir + "/copy.tvn";
    fs::copy_file(path, outside);
    EXPECT_FALSE(backupFolderSerial(outside));
    EXPECT_FALSE(backupFolderSerial(backupsRoot() + "/loose.tvn"));
}
