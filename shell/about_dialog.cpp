#include "shell/about_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "link/dialog/dialog_units.h"
#include "shell/version.h"

namespace tolvan {

int TTolvan_ideAboutDlg::captionWidth(const QString& caption)
{
    // Title bars use a bold face, often larger than the dialog's, beside an
    // icon and up to three buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * kCaptionScale);
    return QFontMetrics(font).horizontalAdvance(caption) + kCaptionDecorations;
}

TTolvan_ideAboutDlg::TTolvan_ideAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setWindowTitle(version::kAboutTitle);
    const DialogUnits du(font());
    // Wide enough for the caption as a window manager draws it; the
    // controls keep their places, centred in any extra width.
    const int width = std::max(du.x(204), captionWidth(QString::fromLatin1(version::kAboutTitle)));
    const int shift = (width - du.x(204)) / 2;
    setFixedSize(width, du.y(65));

    struct Field {
        int id;
        const char* text;
        Qt::Alignment alignment;
        QRect rect;
    };
    // Template order; the name line sits above the version line all the same.
    const Field fields[] = {
        {kIdVersion, version::kVersionLine, Qt::AlignHCenter | Qt::AlignTop, du.rect(2, 14, 200, 8)},
        {kIdName, version::kProductLine, Qt::AlignHCenter | Qt::AlignTop, du.rect(2, 4, 200, 8)},
        {kIdField1, "", Qt::AlignHCenter | Qt::AlignTop, du.rect(2, 27, 200, 17)},
        {kIdField2, "", Qt::AlignRight | Qt::AlignTop, du.rect(136, 55, 66, 8)},
    };
    for (const Field& f : fields) {
        auto* label = new QLabel(QString::fromLatin1(f.text), this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(f.alignment);
        label->setGeometry(f.rect.translated(shift, 0));
        setControlId(label, f.id);
    }

    auto* ok = new QPushButton(version::kOk, this);
    ok->setGeometry(du.rect(82, 48, 40, 14).translated(shift, 0));
    ok->setDefault(true);
    setControlId(ok, kIdOk);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* date = new QLabel(version::kDateLine, this);
    date->setTextFormat(Qt::PlainText);
    date->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    date->setGeometry(du.rect(68, 24, 84, 14).translated(shift, 0));
    setControlId(date, kIdDate);
}

}  // namespace tolvan
