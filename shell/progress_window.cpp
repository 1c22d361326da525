#include "shell/progress_window.h"

#include <cstdio>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QFile>
#include <QVBoxLayout>

#include "files/regular_file.h"

namespace tolvan {

namespace {
constexpr const char* kOwnPicture = ":/pictures/progress.png";
constexpr const char* kGaugeFormat = "%p%";
// Far more than any picture for this window needs.
constexpr std::size_t kPictureLimit = 64u << 20;
}  // namespace

TProgressWindow::TProgressWindow(const QString& title, const QString& picturePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kWidth, kHeight);

    // Read through the bounded regular-file reader: a FIFO or a device named
    // title.bmp must not hang the window, and anything else is said, not shown.
    QPixmap pixmap;
    if (!picturePath.isEmpty()) {
        const RegularFile picture = readRegularFile(QFile::encodeName(picturePath).toStdString(), kPictureLimit);
        if (picture.ok())
            pixmap.loadFromData(reinterpret_cast<const uchar*>(picture.bytes.data()),
                                static_cast<uint>(picture.bytes.size()));
        else if (picture.status != RegularFile::Status::Missing)
            std::fprintf(stderr, "%s\n", picture.problem.c_str());
    }
    if (pixmap.isNull()) {
        pixmap.load(QString::fromLatin1(kOwnPicture));
        ownPicture_ = true;
    }
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setPixmap(pixmap);
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    picture_->setScaledContents(false);

    text_ = new QLabel(this);
    text_->setAlignment(Qt::AlignCenter);
    gauge_ = new QProgressBar(this);
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    gauge_->setFormat(QString::fromLatin1(kGaugeFormat));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_, 1);
    layout->addWidget(text_);
    layout->addWidget(gauge_);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TProgressWindow::SetText(const QString& text)
{
    text_->setText(text);
    QCoreApplication::processEvents();
}

void TProgressWindow::SetPercentDone(int percent)
{
    gauge_->setValue(percent);
    QCoreApplication::processEvents();
}

void TProgressWindow::finish()
{
    finished_ = true;
    close();
}

QString TProgressWindow::text() const { return text_->text(); }
int TProgressWindow::percentDone() const { return gauge_->value(); }

void TProgressWindow::closeEvent(QCloseEvent* event)
{
    // The programming decides when the window goes, not the window manager.
    if (finished_)
        event->accept();
    else
        event->ignore();
}

}  // namespace tolvan
