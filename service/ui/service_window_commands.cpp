/*
 * Opens the temp comp read, temp comp write and serial number windows as MDI subwindows, one
 * service window at a time, guarded by an int lock shared with those windows. Each command calls
 * admit to claim the lock with its own value, builds the window with a pointer to that lock so the
 * window can free it, and then host wraps the window in a frame in the area. The last frame is
 * remembered so the destructor can close it. Raw window pointers are kept for the accessors.
 */
#include "service/ui/service_window_commands.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "service/ui/serial_program_window.h"
#include "service/ui/temp_comp_window.h"

namespace tolvan {

ServiceWindowCommands::ServiceWindowCommands(QMdiArea* area, radioStorage& storage, radioOperations& operations,
                                             int* operationLock, ConnectionFactory connect, FrameFactory frame)
    : area_(area),
      storage_(storage),
      operations_(operations),
      operationLock_(operationLock),
      connect_(std::move(connect)),
      frameFactory_(std::move(frame)),
      reporter_(area)
{
}

ServiceWindowCommands::~ServiceWindowCommands()
{
    if (openFrame_)
        openFrame_->close();
}

// Claims a free lock for this command. If the lock is already held by the same command's value,
// nothing is shown, so choosing the command again is silently ignored. Only a lock held by another
// command brings up the refusal note.
bool ServiceWindowCommands::admit(int lockValue, const char* refusal)
{
    if (*operationLock_ == kNoServiceWindow) {
        *operationLock_ = lockValue;
        return true;
    }
    if (*operationLock_ != lockValue)
        reporter_.message(refusal, texts::kNote, MessageKind::Information);
    return false;
}

QMdiSubWindow* ServiceWindowCommands::host(QWidget* window, const char* caption)
{
    // With no factory set, a plain QMdiSubWindow is used.
    QMdiSubWindow* frame = frameFactory_ ? frameFactory_() : new QMdiSubWindow;
    // Closing the frame deletes the window inside, which frees the lock.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    // An icon the factory set on the frame is kept; otherwise the frame shows the application
    // icon.
    if (!frame->testAttribute(Qt::WA_SetWindowIcon))
        frame->setWindowIcon(QApplication::windowIcon());
    frame->setWidget(window);
    frame->setWindowTitle(QString::fromLatin1(caption));
    area_->addSubWindow(frame);
    // Sized after setWidget, so the frame's hint follows the window's own sizeHint.
    frame->resize(frame->sizeHint());
    frame->show();
    // Remembered so the destructor can close this frame.
    openFrame_ = frame;
    return frame;
}

void ServiceWindowCommands::CmTempCompRead()
{
    if (!admit(kTempCompReadLock, kRefuseTempCompRead))
        return;
    // Read mode (true): the radio is read while the constructor runs, before host is reached.
    auto* window = new TTempCompWindow(area_, &storage_, &operations_, QString::fromLatin1(kTempCompReadTitle), true,
                                       operationLock_, connect_);
    tempCompReadWindow_ = window;
    QMdiSubWindow* frame = host(window, kTempCompReadCaption);
    // The read failed while the window was built (it reported that and
    // freed the lock): no empty frame stays behind.
    if (*operationLock_ == kNoServiceWindow)
        delete frame;
}

void ServiceWindowCommands::CmTempCompWrite()
{
    if (!admit(kTempCompWriteLock, kRefuseTempCompWrite))
        return;
    // Write mode (false) reads nothing while it is being built, so unlike the read command no lock
    // check follows.
    auto* window = new TTempCompWindow(area_, &storage_, &operations_, QString::fromLatin1(kTempCompWriteTitle), false,
                                       operationLock_, connect_);
    tempCompWriteWindow_ = window;
    host(window, kTempCompWriteCaption);
}

void ServiceWindowCommands::CmProgramSerialNo()
{
    if (!admit(kSerialProgramLock, kRefuseSerialProgram))
        return;
    auto* window =
        new TSerialProgramWindow(area_, QString::fromLatin1(kSerialProgramTitle), operationLock_, connect_);
    serialWindow_ = window;
    host(window, kSerialProgramCaption);
}

TTempCompWindow* ServiceWindowCommands::tempCompReadWindow() const { return tempCompReadWindow_; }
TTempCompWindow* ServiceWindowCommands::tempCompWriteWindow() const { return tempCompWriteWindow_; }
TSerialProgramWindow* ServiceWindowCommands::serialWindow() const { return serialWindow_; }

}  // namespace tolvan
