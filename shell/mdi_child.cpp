/*
 * An MDI sub-window that frees itself on close and can size itself to its client widget, together
 * with a plain-text editor view. The view binds the classic edit keys as actions scoped to itself.
 * Its find-next asks for the search text once, then reuses it and wraps to the top once.
 */
#include "shell/mdi_child.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>

#include "shell/command_ids.h"

namespace tolvan {

namespace {
constexpr const char* kFindCaption = "Find";
constexpr const char* kFindPrompt = "Find what:";
}  // namespace

TTolvan_ideMDIChild::TTolvan_ideMDIChild(QWidget* client, const QString& caption, bool shrinkToClient,
                                         QWidget* parent)
    : QMdiSubWindow(parent)
{
    // Closing frees the child and its client widget, so no one may keep pointers to either past
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    // The tool's icon rather than the toolkit's default in the child's corner.
    setWindowIcon(QApplication::windowIcon());
    if (client)
        setWidget(client);
    // adjustSize first so that the client's size reflects its contents before the frame takes its
    // size hint from it.
    if (shrinkToClient && client) {
        client->adjustSize();
        resize(sizeHint());
    }
}

TTolvan_ideMDIChild::~TTolvan_ideMDIChild() = default;

TTolvan_ideEditView::TTolvan_ideEditView(QWidget* parent) : QPlainTextEdit(parent)
{
    struct Accelerator {
        int id;
        QKeyCombination key;
        void (TTolvan_ideEditView::*run)();
    };
    // Built once and shared by every view. The command id is stored in each action's data so that
    // the action can be matched to its command.
    static const Accelerator kAccelerators[] = {
        {cmd::kEditCut, Qt::SHIFT | Qt::Key_Delete, &QPlainTextEdit::cut},
        {cmd::kEditCopy, Qt::CTRL | Qt::Key_Insert, &QPlainTextEdit::copy},
        {cmd::kEditPaste, Qt::SHIFT | Qt::Key_Insert, &QPlainTextEdit::paste},
        {cmd::kEditClear, Qt::CTRL | Qt::Key_Delete, &QPlainTextEdit::clear},
        {cmd::kEditUndo, Qt::ALT | Qt::Key_Backspace, &QPlainTextEdit::undo},
        {cmd::kEditFindNext, QKeyCombination(Qt::Key_F3), &TTolvan_ideEditView::findNext},
    };
    for (const Accelerator& a : kAccelerators) {
        auto* action = new QAction(this);
        action->setData(a.id);
        action->setShortcut(QKeySequence(a.key));
        // The keys act only while this view has focus, so several open views do not compete for
        // the same shortcut.
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, a.run);
        addAction(action);
    }
}

TTolvan_ideEditView::~TTolvan_ideEditView() = default;

void TTolvan_ideEditView::findNext()
{
    // Only the first F3 asks. Cancelling or entering nothing does nothing, and later F3 presses
    // reuse the text without asking.
    if (searchText_.isEmpty()) {
        searchText_ = QInputDialog::getText(this, kFindCaption, kFindPrompt);
        if (searchText_.isEmpty())
            return;
    }
    // find() searches forward from the cursor. On a miss the cursor moves to the start and one
    // more search is made; if that also misses, the cursor stays at the start.
    if (!find(searchText_)) {
        // Wrap once to the top, as a repeated search would.
        QTextCursor start = textCursor();
        start.movePosition(QTextCursor::Start);
        setTextCursor(start);
        find(searchText_);
    }
}

}  // namespace tolvan
