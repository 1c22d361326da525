/*
 * The progress window for a programming run. It is fixed in size, stays on top and blocks the rest
 * of the program. It shows title.bmp, read through a bounded reader, or a bundled picture; a text,
 * a gauge and the current step; and an estimate of the time left from an injectable clock. Cancel
 * or Escape emits cancelled once. Minimising is undone and closing is refused until finish() is
 * called, so callers must end every run with finish().
 */
#include "shell/progress_window.h"

#include <cstdio>
#include <utility>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QFile>
#include <QVBoxLayout>

#include "files/regular_file.h"
#include "service/texts.h"

namespace tolvan {

namespace {
constexpr const char* kOwnPicture = ":/pictures/progress.png";
constexpr const char* kGaugeFormat = "%p%";

// A steady clock, so changes to the wall clock cannot skew the estimate.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Far more than any picture for this window needs.
constexpr std::size_t kPictureLimit = 64u << 20;
}  // namespace

QString timeLeftText(std::int64_t elapsedMs, int percent, int updates)
{
    // A percent of 0 would divide by zero, and a percent of 100 has nothing left to estimate. Too
    // few updates give a wild guess.
    if (updates < TProgressWindow::kUpdatesBeforeEstimate || percent <= 0 || percent >= 100 || elapsedMs < 0)
        return {};
    // Example: 30000 ms spent at 25% gives 30000*75/25 = 90000 ms, which is 90 s and shows as 1
    // min 30 s.
    const std::int64_t leftMs = elapsedMs * (100 - percent) / percent;
    // Whole seconds, rounded up: "0 s left" while work remains would mislead.
    const std::int64_t seconds = (leftMs + 999) / 1000;
    if (seconds < 60)
        return QString::fromLatin1(progress_texts::kTimeLeftSeconds).arg(seconds);
    return QString::fromLatin1(progress_texts::kTimeLeftMinutes).arg(seconds / 60).arg(seconds % 60);
}

TProgressWindow::TProgressWindow(const QString& title, const QString& picturePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      clock_(&steadyMs)
{
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kWidth, kHeight);
    startMs_ = clock_();

    // Read through the bounded regular-file reader: a FIFO or a device named
    // title.bmp must not hang the window, and anything else is said, not shown.
    QPixmap pixmap;
    if (!picturePath.isEmpty()) {
        const RegularFile picture = readRegularFile(QFile::encodeName(picturePath).toStdString(), kPictureLimit);
        // A file that is there but does not decode leaves the pixmap null, so the bundled picture
        // is used. A missing file is normal and is not reported.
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
    // An ignored size policy keeps a large picture from stretching the fixed-size layout.
    // Unscaled, the picture is drawn centred at its own size and clipped.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    picture_->setScaledContents(false);

    text_ = new QLabel(this);
    text_->setAlignment(Qt::AlignCenter);
    gauge_ = new QProgressBar(this);
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    gauge_->setFormat(QString::fromLatin1(kGaugeFormat));

    timeLeft_ = new QLabel(this);
    step_ = new QLabel(this);
    step_->setObjectName(QString::fromLatin1(progress_texts::kStepName));
    cancel_ = new QPushButton(QString::fromLatin1(progress_texts::kCancel), this);
    // Keeps Cancel from becoming the default button that Enter would press.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &TProgressWindow::requestCancel);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(timeLeft_, 1);
    bottom->addWidget(step_);
    bottom->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_, 1);
    layout->addWidget(text_);
    layout->addWidget(gauge_);
    layout->addLayout(bottom);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TProgressWindow::setClock(Clock clock)
{
    clock_ = std::move(clock);
    // The start is reset so that elapsed time is measured on the new clock.
    startMs_ = clock_();
}

void TProgressWindow::SetText(const QString& text) { text_->setText(text); }

void TProgressWindow::SetStep(const std::string& phase)
{
    static const std::pair<const char*, const char*> kSteps[] = {
        {texts::kPhaseIdentity, progress_texts::kStepIdentity},
        {texts::kPhaseBackup, progress_texts::kStepBackup},
        {texts::kPhaseWrite, progress_texts::kStepWrite},
        {texts::kPhaseVerify, progress_texts::kStepVerify},
    };
    QString shown;
    // An unknown phase leaves the label empty.
    for (const auto& [name, text] : kSteps)
        if (phase == name)
            shown = QString::fromLatin1(text);
    step_->setText(shown);
}

QString TProgressWindow::step() const { return step_->text(); }

void TProgressWindow::SetPercentDone(int percent)
{
    // The gauge's old value is read before setValue. Only a positive value that differs from the
    // last one counts, so 0, 5, 5, 10, 15 gives three updates at 15, when the estimate first
    // appears.
    if (percent > 0 && percent != gauge_->value())
        ++updates_;
    gauge_->setValue(percent);
    timeLeft_->setText(timeLeftText(clock_() - startMs_, percent, updates_));
}

void TProgressWindow::finish()
{
    // Set before close() so that closeEvent accepts.
    finished_ = true;
    close();
}

QString TProgressWindow::text() const { return text_->text(); }
int TProgressWindow::percentDone() const { return gauge_->value(); }
QString TProgressWindow::timeLeft() const { return timeLeft_->text(); }

void TProgressWindow::requestCancel()
{
    // Guards against Escape after Cancel, or a second click, emitting again.
    if (cancelRequested_)
        return;
    cancelRequested_ = true;
    // Once is enough: the run ends after the frame in progress.
    cancel_->setEnabled(false);
    emit cancelled();
}

void TProgressWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        requestCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TProgressWindow::changeEvent(QEvent* event)
{
    // A window manager may offer to minimise any window. Minimised, this one
    // would leave a frame that takes no input and no way back to Cancel, so it
    // comes straight back while the programming runs.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !finished_) {
        // Deferred until the state change has been handled. The check is repeated because finish()
        // may have run in between.
        QTimer::singleShot(0, this, [this] {
            if (!finished_ && isMinimized()) {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                show();
                raise();
                activateWindow();
            }
        });
    }
    QWidget::changeEvent(event);
}

void TProgressWindow::closeEvent(QCloseEvent* event)
{
    // The programming decides when the window goes, not the window manager.
    if (finished_)
        event->accept();
    else
        event->ignore();
}

}  // namespace tolvan
