/*
 * Watches the program's visible top-level windows on a timer and writes each change as one JSON
 * line to standard error. The constructor starts the timer, and each tick look() builds an array
 * from describe() for every visible top-level window. describe() gathers geometry, message box
 * texts, buttons, line edits, gauge, step label, table rows, status bar and frame sub-windows. The
 * compact text is compared with the last line printed, so a screen that does not change is written
 * only once. Nothing here sends input or changes a widget.
 */
#include "shell/ui_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QWidget>

#include "service/ui/radio_work.h"
#include "shell/progress_window.h"
#include "shell/status_bar.h"

namespace tolvan {

namespace {

// Cap on the rows reported per table or list; the full row count still goes out as "count".
constexpr int kRowsShown = 400;

QJsonArray rectOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Global screen position of the widget's centre, the point a test would click.
QJsonObject placeOf(const QWidget* w)
{
    const QPoint centre = w->mapToGlobal(w->rect().center());
    return {{"x", centre.x()}, {"y", centre.y()}};
}

QJsonObject describe(QWidget* window)
{
    QJsonObject out{{"title", window->windowTitle()},
                    {"class", QString::fromLatin1(window->metaObject()->className())},
                    {"frame", rectOf(window->frameGeometry())},
                    {"size", QJsonArray{window->width(), window->height()}},
                    {"active", window->isActiveWindow()},
                    {"modal", window == QApplication::activeModalWidget()},
                    {"minimized", window->isMinimized()}};
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        out["text"] = box->text();
        // Lines the text label takes, from its height over the font's line spacing: a 48-pixel
        // label with 16-pixel spacing gives 3. The max guards against a zero spacing.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            out["textLines"] = label->height() / std::max(1, label->fontMetrics().lineSpacing());
        // True when any text edit inside the box is visible, which is how the details pane shows.
        bool detailsShown = false;
        for (QTextEdit* view : box->findChildren<QTextEdit*>())
            detailsShown = detailsShown || view->isVisible();
        out["detailsShown"] = detailsShown;
        out["details"] = box->detailedText();
    }
    QJsonArray buttons;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        QJsonObject one = placeOf(b);
        one["text"] = b->text();
        one["tip"] = b->toolTip();
        one["enabled"] = b->isEnabled();
        if (auto* push = qobject_cast<QPushButton*>(b))
            one["default"] = push->isDefault();
        buttons.append(one);
    }
    out["buttons"] = buttons;
    QJsonArray fields;
    for (QLineEdit* e : window->findChildren<QLineEdit*>()) {
        if (!e->isVisible())
            continue;
        QJsonObject one = placeOf(e);
        one["text"] = e->text();
        one["focus"] = e->hasFocus();
        // findChildren also reaches fields whose own window is another one; those carry that
        // window's title, and fields of this window carry an empty string.
        one["window"] = e->window() == window ? QString() : e->window()->windowTitle();
        fields.append(one);
    }
    out["fields"] = fields;
    if (auto* gauge = window->findChild<QProgressBar*>())
        out["percent"] = gauge->value();
    if (auto* step = window->findChild<QLabel*>(QString::fromLatin1(progress_texts::kStepName)))
        out["step"] = step->text();
    // Tables and lists: their rows as shown, the first few hundred.
    QJsonArray tables;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        if (!view->isVisible() || !view->model())
            continue;
        const QAbstractItemModel* model = view->model();
        QJsonArray rows;
        for (int r = 0; r < model->rowCount() && r < kRowsShown; ++r) {
            QJsonArray cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells.append(model->index(r, c).data().toString());
            QJsonObject row{{"cells", cells}};
            const QRect place = view->visualRect(model->index(r, 0));
            // A row gets screen coordinates only when its first cell lies inside the visible
            // viewport, so rows scrolled out of sight have cells but no x and y.
            if (place.isValid() && view->viewport()->rect().intersects(place)) {
                const QPoint centre = view->viewport()->mapToGlobal(place.center());
                row["x"] = centre.x();
                row["y"] = centre.y();
            }
            rows.append(row);
        }
        tables.append(QJsonObject{{"name", view->objectName()}, {"rows", rows}, {"count", model->rowCount()}});
    }
    out["tables"] = tables;
    if (auto* bar = window->findChild<TStatusBar*>()) {
        out["status"] = bar->text();
        // Radio work swallows the technician's input until it has ended.
        out["busy"] = RadioWork::running();
    }
    // Windows inside the frame (service windows) by their titles.
    QJsonArray inner;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Takes MDI sub-windows whose parent is not itself a sub-window; each frame is the global
        // top-left corner with the widget's size.
        if (w->isVisible() && w->parentWidget() && w->parentWidget()->inherits("QMdiSubWindow") == false
            && w->inherits("QMdiSubWindow"))
            inner.append(QJsonObject{{"title", w->windowTitle()}, {"frame", rectOf(QRect(w->mapToGlobal(QPoint()), w->size()))}});
    }
    out["children"] = inner;
    return out;
}

}  // namespace

UiProbe* UiProbe::startIfAsked(QObject* parent)
{
    const char* asked = std::getenv(kVariable);
    // Only the exact value "1" starts a probe; an unset variable or any other text, such as "0" or
    // "yes", gives null.
    if (!asked || std::strcmp(asked, "1") != 0)
        return nullptr;
    return new UiProbe(parent);
}

UiProbe::UiProbe(QObject* parent) : QObject(parent)
{
    // The timer is a member, so it stops with the probe; each timeout takes a fresh look.
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(kIntervalMs);
}

void UiProbe::look()
{
    QJsonArray windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            windows.append(describe(w));
    }
    const QByteArray line = QJsonDocument(QJsonObject{{"windows", windows}}).toJson(QJsonDocument::Compact);
    // Identical snapshots are dropped, so a still screen yields one line and each later line marks
    // a change.
    if (line == last_)
        return;
    last_ = line;
    std::fprintf(stderr, "%s%s\n", kPrefix, line.constData());
    // Flushed so that a reader of the pipe gets each line as soon as it is written.
    std::fflush(stderr);
}

}  // namespace tolvan
