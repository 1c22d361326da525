/*
 * Builds the fixed-size COM port dialog and binds it to the port stored in settingsFile_. The
 * constructor lays out the controls in dialog units, gives each port box a tooltip from
 * portToolTip, and shows the stored port. Clicking a box goes through choosePort into showPort,
 * which keeps exactly one box checked and updates the status line. Apply writes selectedPort_ back
 * and closes the dialog, while Cancel closes it without writing.
 */
#include "link/dialog/comm_setup_dialog.h"

#include <exception>

#include <sys/stat.h>

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

#include "link/device_map.h"
#include "link/dialog/dialog_units.h"
#include "service/ui/qt_reporter.h"

namespace tolvan {

namespace texts_ = comm_setup_texts;

// When comDevicePath reports a problem it returns an empty path; stat then fails on it, and the
// tip reads ": not present".
QString portToolTip(int port)
{
    std::string device;
    try {
        device = comDevicePath(port);
    } catch (const std::exception& e) {
        // A port map that cannot be read: say why instead of a device.
        return QString::fromLocal8Bit(e.what());
    }
    struct stat st{};
    const bool present = ::stat(device.c_str(), &st) == 0;
    return QString::fromLatin1(texts_::kPortTip)
        .arg(QString::fromLocal8Bit(device.c_str()), QString::fromLatin1(present ? texts_::kPresent : texts_::kMissing));
}

TCommSetupDialog::TCommSetupDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setWindowTitle(texts_::kCaption);
    // DialogUnits converts template units into pixels of the dialog's font, so the layout scales
    // with that font.
    const DialogUnits du(font());
    setFixedSize(du.x(206), du.y(132));

    // Created in template order, which is also the tab order.
    apply_ = new QPushButton(texts_::kApply, this);
    apply_->setGeometry(du.rect(10, 80, 50, 15));
    apply_->setAutoDefault(false);
    setControlId(apply_, kIdApply);

    cancel_ = new QPushButton(texts_::kCancel, this);
    cancel_->setGeometry(du.rect(75, 80, 50, 15));
    cancel_->setAutoDefault(false);
    setControlId(cancel_, kIdOk);

    statusText_ = new QLineEdit(this);
    statusText_->setGeometry(du.rect(8, 104, 192, 22));
    statusText_->setMaxLength(kStatusLimit);
    statusText_->setEnabled(false);
    setControlId(statusText_, kIdStatus);

    static constexpr int kPortWidth[4] = {160, 120, 160, 156};
    for (int i = 0; i < 4; ++i) {
        // The labels come from kPorts by index, and the ids run kIdFirstPort to kIdFirstPort+3.
        auto* box = new QCheckBox(texts_::kPorts[static_cast<std::size_t>(i)], this);
        box->setGeometry(du.rect(20, 10 + 15 * i, kPortWidth[i], 10));
        setControlId(box, kIdFirstPort + i);
        const int port = i + 1;
        box->setToolTip(portToolTip(port));
        // A click lets Qt toggle the box first; showPort then sets every box again, so clicking a
        // checked box leaves it checked, and the boxes act as one choice.
        connect(box, &QCheckBox::clicked, this, [this, port] { choosePort(port); });
        portButton_[static_cast<std::size_t>(i)] = box;
    }

    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(du.rect(8, 4, 188, 68));
    frame->setAccessibleName(texts_::kFrame);
    setControlId(frame, kIdFrame);
    // The frame is created after the boxes, so lower() is needed to keep it beneath them instead
    // of covering them.
    frame->lower();

    connect(apply_, &QPushButton::clicked, this, &TCommSetupDialog::apply);
    // Cancel ends the dialog as accepted, while apply() ends it with reject().
    connect(cancel_, &QPushButton::clicked, this, &QDialog::accept);

    // -1 means no stored port; 1 to 4 are shown, and any other value is kept unchanged for Apply.
    selectedPort_ = settingsFile_.readComPortId();
    if (selectedPort_ >= 1 && selectedPort_ <= 4) {
        showPort(selectedPort_);
    } else if (selectedPort_ == -1) {
        statusText_->setText(texts_::kNotConfigured);
    }
    // Any other number: nothing checked, nothing said, and Apply writes it back.
}

// port must be 1 to 4, as it indexes kSelected.
void TCommSetupDialog::showPort(int port)
{
    for (int i = 1; i <= 4; ++i)
        portButton(i)->setChecked(i == port);
    statusText_->setText(texts_::kSelected[static_cast<std::size_t>(port - 1)]);
}

void TCommSetupDialog::choosePort(int port)
{
    selectedPort_ = port;
    showPort(port);
}

void TCommSetupDialog::apply()
{
    // A failed write is reported in a message box, and the dialog closes all the same.
    if (!settingsFile_.writeComPortId(selectedPort_)) {
        QtReporter(this).message(texts_::kCannotWrite, texts_::kErrorCaption, MessageKind::Exclamation);
    }
    reject();
}

}  // namespace tolvan
