// Start-up rules that need no window: the unregister option, the start
// state of the frame, the version text and the desktop registration files.

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/command_line.h"
#include "shell/registration.h"

// Q_INIT_RESOURCE has to be expanded outside any namespace, so it sits in this global helper,
// which initTestCase calls from inside the namespace.
static void initResources() { Q_INIT_RESOURCE(tolvan); }

namespace tolvan {

// Checks start-up rules that need no window: how option lists are read, which folder a desktop
// start uses, which window state the frame starts in, the version text, and writing and removing
// the desktop registration files. Each test is either table-driven or stands on its own, so tests
// can run in any order. The two environment-variable tests put back what they change.
class RulesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the resources are registered before any test function
    // runs.
    void initTestCase() { initResources(); }

    // The rows show the rule for the unregister option. A token starts with one '-' or '/'. What
    // follows is any case-insensitive prefix of "unregister", even an empty one. That prefix must
    // end the token or be followed by '=' or '/'. For example, "-Unreg=yes" matches, but
    // "-unregisterx" and "/register" do not.
    void unregisterOption_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<bool>("unregisters");
        QTest::newRow("-unregister") << "-unregister" << true;
        QTest::newRow("/UNREGISTER") << "/UNREGISTER" << true;
        QTest::newRow("/u") << "/u" << true;
        // A sign on its own matches, because the empty prefix counts.
        QTest::newRow("lone -") << "-" << true;
        QTest::newRow("lone /") << "/" << true;
        QTest::newRow("-Unreg=yes") << "-Unreg=yes" << true;
        QTest::newRow("/un/x") << "/un/x" << true;
        // The line is split on runs of blanks and tabs, and any single matching token is enough.
        QTest::newRow("among others") << "archive.tvn\t-x  /unr" << true;
        QTest::newRow("/unregistered") << "/unregistered" << false;
        QTest::newRow("-unregisterx") << "-unregisterx" << false;
        QTest::newRow("file name") << "unregister.tvn" << false;
        QTest::newRow("other option") << "-x /register" << false;
        // A second '-' is not part of "unregister", so "--unregister" does not match.
        QTest::newRow("--unregister") << "--unregister" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << " \t " << false;
    }
    // Each row is checked three ways. First as the whole line. Then as arguments split on blanks.
    // Then as one argument that still holds the blanks, after a first argument that never matches.
    // All three must agree, so blanks inside one argument also separate tokens.
    void unregisterOption()
    {
        QFETCH(QString, commandLine);
        QFETCH(bool, unregisters);
        QCOMPARE(selectsUnregister(std::string_view(commandLine.toStdString())), unregisters);
        // The same as separate arguments, and with blanks inside one argument.
        std::vector<std::string> arguments;
        // SkipEmptyParts leaves the empty and blanks-only rows with no arguments at all.
        for (const QString& token : commandLine.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts))
            arguments.push_back(token.toStdString());
        QCOMPARE(selectsUnregister(arguments), unregisters);
        QCOMPARE(selectsUnregister(std::vector<std::string>{"first", commandLine.toStdString()}), unregisters);
    }

    // The rows expect the archive to be the first non-empty argument that is not an option. "-"
    // arguments and unregister options are skipped, but other paths starting with '/' are kept.
    // Later archives are ignored, as in "options first", which gives "b.tvn".
    void archiveAndDesktopArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("nothing") << QStringList() << QString() << false;
        QTest::newRow("archive") << QStringList{"a.tvn"} << "a.tvn" << false;
        QTest::newRow("from the menu") << QStringList{"--desktop"} << QString() << true;
        // A path containing a blank arrives as one argument and is returned whole.
        QTest::newRow("from a file manager") << QStringList{"--desktop", "/home/t/My Radio.tvn"}
                                             << "/home/t/My Radio.tvn" << true;
        QTest::newRow("options first") << QStringList{"-unregister", "/un", "b.tvn", "c.tvn"} << "b.tvn" << false;
        QTest::newRow("absolute path") << QStringList{"/usr/share/x.tvn"} << "/usr/share/x.tvn" << false;
        // Only the exact "--desktop" sets the desktop flag. Neither near miss is taken as an
        // archive either.
        QTest::newRow("not quite the option") << QStringList{"--desktopx", "-desktop"} << QString() << false;
        QTest::newRow("empty argument") << QStringList{"", "d.tvn"} << "d.tvn" << false;
    }
    void archiveAndDesktopArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, archive);
        QFETCH(bool, desktop);
        std::vector<std::string> tokens;
        for (const QString& a : arguments)
            tokens.push_back(a.toStdString());
        QCOMPARE(QString::fromStdString(archiveArgument(tokens)), archive);
        QCOMPARE(startedFromDesktop(tokens), desktop);
    }

    void desktopFolder_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");  // "unset" for none
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG set") << "/cfg" << "/home/t" << "/cfg/tolvan";
        QTest::newRow("XDG trailing slash") << "/cfg/" << "/home/t" << "/cfg/tolvan";
        QTest::newRow("XDG unset") << "unset" << "/home/t" << "/home/t/.config/tolvan";
        QTest::newRow("XDG empty") << "" << "/home/t" << "/home/t/.config/tolvan";
        QTest::newRow("XDG relative") << "cfg" << "/home/t" << "/home/t/.config/tolvan";
    }
    // Rows expect an absolute XDG_CONFIG_HOME, with any trailing slash dropped, to get the program
    // folder appended. An unset, empty or relative value falls back to the home folder plus
    // "/.config".
    void desktopFolder()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, home);
        QFETCH(QString, folder);
        const std::string xdg = xdgConfigHome.toStdString();
        const std::string homeDir = home.toStdString();
        // The word "unset" becomes a null pointer, so an unset variable can be told apart from an
        // empty one.
        const char* xdgValue = xdgConfigHome == QStringLiteral("unset") ? nullptr : xdg.c_str();
        QCOMPARE(QString::fromStdString(desktopWorkingDirectory(xdgValue, homeDir.c_str())), folder);
    }

    // Rows expect maximised and full screen to be dropped at start. Only minimised survives, so
    // minimised plus maximised starts as just minimised.
    void startState_data()
    {
        QTest::addColumn<Qt::WindowStates>("requested");
        QTest::addColumn<Qt::WindowStates>("started");
        QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState) << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized) << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen) << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized) << Qt::WindowStates(Qt::WindowMinimized);
        QTest::newRow("minimised maximised") << (Qt::WindowMinimized | Qt::WindowMaximized)
                                             << Qt::WindowStates(Qt::WindowMinimized);
    }
    void startState()
    {
        QFETCH(Qt::WindowStates, requested);
        QFETCH(Qt::WindowStates, started);
        QCOMPARE(startWindowState(requested), started);
    }

    // asksForVersion looks only at the first argc entries of argv. With a count of 1 it sees just
    // the program name and misses "--version" at index 2. Only the exact double-dash spelling
    // counts.
    void versionOption()
    {
        const char* withVersion[] = {"tolvan_ide", "/u", "--version"};
        const char* without[] = {"tolvan_ide", "-version", "version"};
        QVERIFY(asksForVersion(3, withVersion));
        QVERIFY(!asksForVersion(3, without));
        QVERIFY(!asksForVersion(1, withVersion));
        const QString text = QString::fromStdString(versionText());
        // The title and version lines must appear together, in this order, separated by newlines.
        QVERIFY(text.contains(QStringLiteral("Tolvan Tool for Professional Radios\nVersion R01.04.00\n")));
        QVERIFY(text.contains(QStringLiteral("Date: 04  Sep  2007")));
    }

    // The kind is kept in an int column so the table needs no metatype for the enum.
    void startRequests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("option");
        using K = StartRequest::Kind;
        QTest::newRow("nothing") << QStringList() << int(K::Run) << QString();
        // The program's own options and the archive are accepted silently.
        QTest::newRow("archive and our options") << QStringList{"--desktop", "-unregister", "/u", "a.tvn"} << int(K::Run) << QString();
        // Toolkit options pass, and so does the value after "-platform".
        QTest::newRow("toolkit options") << QStringList{"-platform", "xcb", "--style=fusion", "-reverse", "a.tvn"} << int(K::Run) << QString();
        // "--screenshot" takes the next argument as its folder, even when that argument starts
        // with '-'.
        QTest::newRow("screenshot folder") << QStringList{"--screenshot", "-odd-folder"} << int(K::Run) << QString();
        QTest::newRow("help") << QStringList{"a.tvn", "--help"} << int(K::Help) << QString();
        QTest::newRow("-h") << QStringList{"-h"} << int(K::Help) << QString();
        QTest::newRow("version") << QStringList{"--version"} << int(K::Version) << QString();
        // Help wins even when an unknown option comes before it.
        QTest::newRow("help after a bad option") << QStringList{"--frob", "--help"} << int(K::Help) << QString();
        // Only the first unknown option is reported.
        QTest::newRow("bad option") << QStringList{"--frob", "-x"} << int(K::BadOption) << "--frob";
        QTest::newRow("near our option") << QStringList{"--desktopx"} << int(K::BadOption) << "--desktopx";
        // After "--", nothing is read as an option.
        QTest::newRow("after --") << QStringList{"--", "--help", "-x.tvn"} << int(K::Run) << QString();
    }
    void startRequests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, option);
        std::vector<std::string> bytes{"tolvan_ide"};
        for (const QString& a : arguments)
            bytes.push_back(a.toStdString());
        // argv points into the strings held by bytes, so bytes must stay unchanged while argv is
        // in use.
        std::vector<const char*> argv;
        for (const std::string& b : bytes)
            argv.push_back(b.c_str());
        const StartRequest request = startRequest(static_cast<int>(argv.size()), argv.data());
        QCOMPARE(int(request.kind), kind);
        QCOMPARE(QString::fromStdString(request.option), option);
    }

    // Valid UTF-8 is shown as it is. Every byte that is not part of a valid UTF-8 sequence, and
    // every control character, becomes \x followed by two upper-case hex digits.
    void readableNames()
    {
        const struct {
            std::string bytes;
            std::string shown;
        } cases[] = {
            {"plain.tvn", "plain.tvn"},
            {"caf\xc3\xa9.tvn", "caf\xc3\xa9.tvn"},                  // UTF-8 kept as it is
            {"caf\xe9-\xff.tvn", "caf\\xE9-\\xFF.tvn"},               // Latin-1 bytes escaped
            {"\xc0\xaf.tvn", "\\xC0\\xAF.tvn"},                       // overlong form
            {"\xed\xa0\x80.tvn", "\\xED\\xA0\\x80.tvn"},              // a surrogate
            {"cut\xe2\x82", "cut\\xE2\\x82"},                         // cut short
            {"tab\tname", "tab\\x09name"},                            // control character
        };
        for (const auto& c : cases)
            QCOMPARE(QString::fromStdString(readableName(c.bytes)), QString::fromStdString(c.shown));
    }

    // Writes into a temporary data home and checks that every file listed by files() appears under
    // mime/packages or applications. It then checks that remove deletes exactly those files.
    void registrationWrittenAndRemoved()
    {
        QTemporaryDir home;
        const QString exe = QStringLiteral("/opt/tolvan tool/bin/tolvan_ide");
        // A neighbour's files in the same folders must survive our removal.
        QDir(home.path()).mkpath(QStringLiteral("mime/packages"));
        QFile other(home.filePath(QStringLiteral("mime/packages/other.xml")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("<mime-info/>");
        other.close();

        // write and remove can be called on a const object, and files() depends only on the
        // constructor arguments.
        const Registration registration(exe, home.path());
        registration.write();
        for (const QString& file : registration.files())
            QVERIFY2(QFile::exists(file), qPrintable(file));
        QVERIFY(registration.mimePackage().startsWith(home.path() + QStringLiteral("/mime/packages/")));
        QVERIFY(registration.desktopEntry().startsWith(home.path() + QStringLiteral("/applications/")));

        QFile mime(registration.mimePackage());
        QVERIFY(mime.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(mime.readAll());
        QVERIFY(xml.contains(QStringLiteral("type=\"application/x-tolvan-archive\"")));
        QVERIFY(xml.contains(QStringLiteral("<comment>Tolvan Archive Files</comment>")));
        QVERIFY(xml.contains(QStringLiteral("<glob pattern=\"*.tvn\"/>")));
        QVERIFY(xml.contains(QStringLiteral("<icon name=\"application-x-tolvan-archive\"/>")));
        QVERIFY(!xml.contains(QStringLiteral("*.txt")));

        QFile desktop(registration.desktopEntry());
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(desktop.readAll());
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // From the menu or a file manager: its own folder, and the archive given.
        QVERIFY(entry.contains(QStringLiteral("\nExec=\"/opt/tolvan tool/bin/tolvan_ide\" --desktop %f\n")));
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=application/x-tolvan-archive;\n")));
        QVERIFY(entry.contains(QStringLiteral("\nIcon=tolvan-tool\n")));

        // A missing or unreadable icon gives a null QImage of size 0x0, so this also fails when
        // the file is absent.
        QCOMPARE(QImage(registration.documentIcon()).size(), QSize(48, 48));
        QCOMPARE(QImage(registration.appIcon()).size(), QSize(48, 48));

        registration.remove();
        for (const QString& file : registration.files())
            QVERIFY2(!QFile::exists(file), qPrintable(file));
        // The neighbour's file shows that remove deletes only its own files and leaves the shared
        // folder alone.
        QVERIFY(other.exists());
        // Removing twice, and writing again over what is there, are harmless.
        registration.remove();
        registration.write();
        registration.write();
        QVERIFY(QFile::exists(registration.mimePackage()));
    }

    // The one-argument constructor takes its data home from XDG_DATA_HOME. When that variable is
    // unset, defaultDataHome falls back to ~/.local/share.
    void registrationFollowsXdgDataHome()
    {
        QTemporaryDir home;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        const Registration registration(QStringLiteral("/usr/bin/tolvan_ide"));
        QCOMPARE(registration.desktopEntry(), home.filePath(QStringLiteral("applications/tolvan-tool.desktop")));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(Registration::defaultDataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
        // qgetenv returns a null array only when the variable was unset, so an empty saved value
        // is still put back.
        if (!saved.isNull())
            qputenv("XDG_DATA_HOME", saved);
    }

    // The data home is a plain file, so no folder can be made under it. Both write and remove must
    // return quietly and leave no file behind.
    void registrationFailureIsIgnored()
    {
        QTemporaryDir home;
        // A file where the folders should go: nothing can be written.
        const QString blocked = home.filePath(QStringLiteral("blocked"));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const Registration registration(QStringLiteral("/usr/bin/tolvan_ide"), blocked);
        registration.write();
        registration.remove();
        for (const QString& f : registration.files())
            QVERIFY(!QFile::exists(f));
    }

    // The path goes in double quotes. A '$' or '"' gets a quoting backslash, and that backslash is
    // doubled because desktop-entry string values unescape backslashes once. A blank needs only
    // the quotes.
    void execValueEscapes()
    {
        QCOMPARE(Registration::execValue(QStringLiteral("/a b/c")), QStringLiteral("\"/a b/c\""));
        QCOMPARE(Registration::execValue(QStringLiteral("/x$y\"z")), QStringLiteral("\"/x\\\\$y\\\\\"z\""));
    }
};

}  // namespace tolvan

// QTEST_GUILESS_MAIN builds a QCoreApplication, so no display is needed. The moc include supplies
// the Q_OBJECT code for a class defined in this .cpp file.
QTEST_GUILESS_MAIN(tolvan::RulesTest)
#include "rules_test.moc"
