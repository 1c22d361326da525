/*
 * Shows the temp comp value read from the radio, or takes a new one to write, in a frame with
 * fixed-position controls: an action button, a field that accepts only hex digits, and a label. In
 * read mode the constructor runs the read through RadioWork and RecordedFlows into storage, and
 * SetupWindow then shows the stored value. In write mode the button sends the field's text. The
 * shared operation lock is set to 0 once: at once after a failed read, or from closeEvent or the
 * destructor through EvDestroy. lockReleased_ keeps every later attempt from writing it again.
 */
#include "service/ui/temp_comp_window.h"

#include "service/flow_history.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "service/ui/radio_work.h"
#include "service/ui/serial_no_edit.h"
#include "service/ui/service_window_look.h"

namespace tolvan {

TTempCompWindow::TTempCompWindow(QWidget* parent, radioStorage* storage, radioOperations* operations,
                                 const QString& title, bool readMode, int* operationLock, ConnectionFactory connection)
    : QFrame(parent),
      readMode_(readMode),
      operationLock_(operationLock),
      storage_(storage),
      operations_(operations),
      reporter_(this),
      connect_(std::move(connection))
{
    setWindowTitle(title);
    service_look::applyWindowLook(this);

    actionButton_ = new QPushButton(QString::fromLatin1(readMode ? kReadButton : kWriteButton), this);
    actionButton_->setGeometry(170, 80, 100, 30);
    actionButton_->setAutoDefault(false);
    actionButton_->setDefault(false);
    connect(actionButton_, &QPushButton::clicked, this, &TTempCompWindow::CmActionButton);

    // Enter in this field is deliberately not connected: it does nothing here.
    valueField_ = new TSerialNoEdit(this, TSerialNoEdit::kFieldId, QString(), 170, 20, 100, 20, kTempCompChars);
    // The pattern accepts anything from none up to eight hex digits, so an empty or short entry is
    // also accepted.
    valueField_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kHexDigits)), valueField_));
    valueField_->setFont(service_look::fieldFont());
    // Read mode shows the value read only, in normal contrast, to select and copy.
    valueField_->setReadOnly(readMode);

    label_ = new QLabel(QString::fromLatin1(readMode ? kReadLabel : kWriteLabel), this);
    label_->setTextFormat(Qt::PlainText);
    label_->setGeometry(20, 20, 140, 20);
    label_->setFont(service_look::labelFont());

    if (readMode_) {
        bool ok = false;
        try {
            // The flow records into the process history and leaves the value in storage for
            // SetupWindow.
            ok = RadioWork::run(reporter_, [this](Reporter& toWindows) {
                     return RecordedFlows(toWindows, connect_, processHistory()).readTempComp(*storage_);
                 }).ok();
        } catch (...) {
            // The flow reports the line's errors; anything else ends the same way.
            reporter_.message(texts::kTempCompNotRead, texts::kError, MessageKind::Exclamation);
        }
        // The lock is freed here, before the constructor returns.
        // ServiceWindowCommands::CmTempCompRead sees the free lock and deletes the frame.
        // lockReleased_ stops EvDestroy from writing the lock a second time later.
        if (!ok) {
            *operationLock_ = 0;
            lockReleased_ = true;
        }
    }
    // Runs after a failed read as well, and then shows whatever value storage holds.
    SetupWindow();
}

// Covers deletion with no close event first. The guard in EvDestroy makes this a no-op once
// closeEvent has run.
TTempCompWindow::~TTempCompWindow() { EvDestroy(); }

QSize TTempCompWindow::sizeHint() const { return {service_look::kWidth, service_look::kHeight}; }

void TTempCompWindow::SetupWindow()
{
    if (!readMode_)
        return;
    // The shown text is formatted by CommandFlows::tempCompText and kept in valueText_.
    valueText_ = QString::fromStdString(CommandFlows::tempCompText(storage_->getTempCompValue()));
    valueField_->setText(valueText_);
}

void TTempCompWindow::CmActionButton()
{
    if (readMode_) {
        // In read mode the button is Close: it closes both the window and its MDI frame.
        service_look::closeWindowAndFrame(this);
        return;
    }
    try {
        // The text is passed as typed, from zero to eight digits.
        const std::string text = valueField_->text().toStdString();
        // The result is not used here; the flow reports its own outcome through the reporter.
        RadioWork::run(reporter_,
                       [&](Reporter& toWindows) { return RecordedFlows(toWindows, connect_, processHistory()).writeTempComp(text); });
    } catch (...) {
        reporter_.message(texts::kTempCompWriteError, texts::kError, MessageKind::Exclamation);
    }
}

void TTempCompWindow::closeEvent(QCloseEvent* event)
{
    // The frame closes its window first and deletes both afterwards; the
    // lock is free from the moment the window is closed.
    QFrame::closeEvent(event);
    // An ignored close leaves the window open, so the lock stays held.
    if (event->isAccepted())
        EvDestroy();
}

void TTempCompWindow::EvDestroy()
{
    // Makes the release happen once, whichever of the failed read, closeEvent or the destructor
    // comes first.
    if (lockReleased_)
        return;
    lockReleased_ = true;
    *operationLock_ = 0;
}

}  // namespace tolvan
