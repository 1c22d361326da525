/*
 * Installs and removes the per-user desktop integration for the tool under one data home: a
 * shared-mime-info package for the archive type, a desktop entry that starts the executable, and a
 * document icon and an application icon. The constructor fixes the data home, and each path getter
 * builds one file name under it. write() writes the four files, replacing any that exist, and
 * remove() deletes every path files() lists. Both then run update-mime-database so the desktop's
 * MIME cache matches the files. Neither reports a failed write or delete to its caller.
 */
#include "shell/registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "files/write_file.h"
#include "shell/command_line.h"

namespace tolvan {

namespace {

// The database is only a cache of the packages; it may be missing or slow.
constexpr int kRefreshTimeoutMs = 10000;

// Converts the path to local file-name bytes, opens its folder and writes the content with mode
// 0644, replacing an existing file; the result is the write's ok flag.
bool writeFile(const QString& path, const QByteArray& content)
{
    const std::string name = QFile::encodeName(path).toStdString();
    const files::Folder folder = files::openFolder(files::folderOf(name), true);
    return files::writeFile(folder, files::baseName(name), content.toStdString(), 0644, files::Existing::Replace).ok;
}

// Gives an empty array when the file cannot be opened, so a missing icon resource still writes an
// empty icon file.
QByteArray resource(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// An empty dataHome selects defaultDataHome(), so callers can pass another root or none.
Registration::Registration(QString executable, QString dataHome)
    : executable_(std::move(executable)), dataHome_(dataHome.isEmpty() ? defaultDataHome() : std::move(dataHome))
{
}

QString Registration::defaultDataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and the
    // home-relative default is used instead.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString Registration::mimePackage() const { return dataHome_ + QStringLiteral("/mime/packages/tolvan-tool.xml"); }
QString Registration::desktopEntry() const { return dataHome_ + QStringLiteral("/applications/tolvan-tool.desktop"); }
QString Registration::documentIcon(int size) const
{
    // Both %1 markers take the size, so 48 gives
    // <dataHome>/icons/hicolor/48x48/mimetypes/<icon>.png.
    return dataHome_ + QStringLiteral("/icons/hicolor/%1x%1/mimetypes/").arg(size) + kDocumentIcon
           + QStringLiteral(".png");
}
QString Registration::appIcon(int size) const
{
    return dataHome_ + QStringLiteral("/icons/hicolor/%1x%1/apps/").arg(size) + kAppIcon + QStringLiteral(".png");
}

QString Registration::execValue(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // The entry format unescapes backslashes once more before reading Exec.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // Worked example: the program a$b becomes a\$b in the loop and a\\$b after the doubling, so
    // the result is "a\\$b" inside double quotes.
    return u'"' + quoted + u'"';
}

QByteArray Registration::mimePackageText()
{
    // A single multi-argument arg() fills %1 to %4 in one pass, so a constant that contains a
    // percent marker is not substituted a second time.
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"%1\">\n"
        "    <comment>%2</comment>\n"
        "    <icon name=\"%3\"/>\n"
        "    <glob pattern=\"%4\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n")
        .arg(QString::fromLatin1(kMimeType), QString::fromLatin1(kMimeComment), QString::fromLatin1(kDocumentIcon),
             QString::fromLatin1(kGlob))
        .toUtf8();
}

// exec must already be quoted by execValue(). The %f stays literal because arg() replaces only
// numbered markers.
QByteArray Registration::desktopEntryText(const QString& exec)
{
    // Started from the menu or a file manager, the tool works in its own
    // per-user folder (the option) and loads the archive it was given (%f).
    return QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tolvan Tool\n"
        "Comment=Service tool for professional two-way radios\n"
        "Exec=%1 %2 %f\n"
        "Icon=%3\n"
        "Terminal=false\n"
        "Categories=Utility;\n"
        "MimeType=%4;\n")
        .arg(exec, QString::fromLatin1(kDesktopOption), QString::fromLatin1(kAppIcon),
             QString::fromLatin1(kMimeType))
        .toUtf8();
}

void Registration::write() const
{
    // The package is written before the refresh at the end, so update-mime-database can read it.
    writeFile(mimePackage(), mimePackageText());
    writeFile(desktopEntry(), desktopEntryText(execValue(executable_)));
    writeFile(documentIcon(), resource(QStringLiteral(":/icons/document-%1.png").arg(kIconSize)));
    writeFile(appIcon(), resource(QStringLiteral(":/icons/application-%1.png").arg(kIconSize)));
    refreshMimeDatabase();
}

void Registration::remove() const
{
    for (const QString& file : files())
        QFile::remove(file);
    refreshMimeDatabase();
}

// Does nothing when update-mime-database is not on PATH or <dataHome>/mime/packages is not a
// directory. Its output is discarded. If it is still running after kRefreshTimeoutMs, it is killed
// and then reaped, so the process does not outlive this QProcess.
void Registration::refreshMimeDatabase() const
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    const QString mimeDir = dataHome_ + QStringLiteral("/mime");
    if (tool.isEmpty() || !QFileInfo(mimeDir + QStringLiteral("/packages")).isDir())
        return;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tool, {mimeDir});
    if (process.waitForStarted() && !process.waitForFinished(kRefreshTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

}  // namespace tolvan
