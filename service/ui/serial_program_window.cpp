/*
 * A frame with a ten-character serial field and an Update button; a click, or Return reported
 * through EvSerialNotify, runs updateSerialNumber. That refuses any character outside Latin-1 and
 * otherwise writes the text through RadioWork::run, which runs the flow on a worker thread and
 * forwards its reports to reporter_. Closing the window, or deleting it unclosed, shows the note
 * that the serial may have changed and sets the operation lock to 0, with destroyed_ keeping that
 * to once.
 */
#include "service/ui/serial_program_window.h"

#include "service/flow_history.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "service/ui/radio_work.h"
#include "service/ui/serial_no_edit.h"
#include "service/ui/service_window_look.h"

namespace tolvan {

TSerialProgramWindow::TSerialProgramWindow(QWidget* parent, const QString& title, int* operationLock,
                                           ConnectionFactory connection)
    : QFrame(parent), operationLock_(operationLock), reporter_(this), connect_(std::move(connection))
{
    setWindowTitle(title);
    service_look::applyWindowLook(this);

    updateButton_ = new QPushButton(QString::fromLatin1(kButton), this);
    updateButton_->setGeometry(170, 80, 100, 30);
    updateButton_->setAutoDefault(false);
    updateButton_->setDefault(false);
    connect(updateButton_, &QPushButton::clicked, this, &TSerialProgramWindow::CmUpdate);

    serialField_ = new TSerialNoEdit(this, TSerialNoEdit::kFieldId, QString(), 170, 20, 100, 20, kSerialChars);
    serialField_->setFont(service_look::fieldFont());
    connect(serialField_, &TSerialNoEdit::notify, this, &TSerialProgramWindow::EvSerialNotify);

    label_ = new QLabel(QString::fromLatin1(kLabel), this);
    label_->setTextFormat(Qt::PlainText);
    label_->setGeometry(20, 20, 140, 20);
    label_->setFont(service_look::labelFont());
}

TSerialProgramWindow::~TSerialProgramWindow()
{
    // Already closed through EvDestroy, which showed the note and freed the lock.
    if (destroyed_)
        return;
    // Deleted without being closed (its frame or the area went away first):
    // no box may spin an event loop inside a half-destroyed frame, so the
    // lock is freed now and the note follows from the event loop.
    destroyed_ = true;
    *operationLock_ = 0;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued on the application, not on this frame, which is going away; the reporter has no
        // owner window.
        QTimer::singleShot(0, app, [] {
            QtReporter(nullptr).message(texts::kSerialMayHaveChanged, texts::kNote, MessageKind::Information);
        });
    }
}

QSize TSerialProgramWindow::sizeHint() const { return {service_look::kWidth, service_look::kHeight}; }

void TSerialProgramWindow::CmUpdate() { updateSerialNumber(); }

void TSerialProgramWindow::EvSerialNotify(int id, int code)
{
    if (id == TSerialNoEdit::kFieldId && code == TSerialNoEdit::kEnReturnKey)
        updateSerialNumber();
}

void TSerialProgramWindow::updateSerialNumber()
{
    try {
        // One byte per character typed, as the radio stores them; a character
        // Latin-1 cannot hold would go out as '?' and be reported programmed.
        const QString typed = serialField_->text();
        for (qsizetype i = 0; i < typed.size(); ++i) {
            if (typed[i].unicode() > 0xFF) {
                // A character beyond U+FFFF is two UTF-16 units; taking both shows it whole in the
                // note instead of half a surrogate pair.
                const qsizetype width = typed[i].isHighSurrogate() && i + 1 < typed.size() ? 2 : 1;
                const QString note = QString::fromLatin1(kNotLatin1).arg(typed.mid(i, width));
                reporter_.message(note.toStdString(), texts::kEntryError, MessageKind::Exclamation);
                return;
            }
        }
        // Loses nothing now: every unit was checked to be at most 0xFF.
        const std::string text = typed.toLatin1().toStdString();
        // text is captured by reference; run does not return until the work has, so it stays
        // alive.
        RadioWork::run(reporter_,
                       [&](Reporter& toWindows) { return RecordedFlows(toWindows, connect_, processHistory()).writeSerialNumber(text); });
    } catch (...) {
        // Whatever run rethrows from the worker ends as one communication error box.
        reporter_.message(texts::kRadioCommunicationError, texts::kError, MessageKind::Exclamation);
    }
}

void TSerialProgramWindow::closeEvent(QCloseEvent* event)
{
    QFrame::closeEvent(event);
    // Only when the base class kept the close accepted are the note and the lock release done.
    if (event->isAccepted())
        EvDestroy();
}

void TSerialProgramWindow::EvDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    reporter_.message(texts::kSerialMayHaveChanged, texts::kNote, MessageKind::Information);
    *operationLock_ = 0;
}

}  // namespace tolvan
