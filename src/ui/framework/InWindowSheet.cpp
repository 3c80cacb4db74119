#include "ui/framework/InWindowSheet.h"

#include "ui/framework/FocusCycle.h"
#include <QApplication>

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

namespace {
// The dimmed backdrop under a sheet: it covers the window, follows its size, keeps the sheet
// centred and goes when the sheet is answered.
class SheetBackdrop : public QWidget {
public:
    SheetBackdrop(QWidget* window, QDialog* sheet) : QWidget(window), sheet_(sheet), sheetObject_(sheet)
    {
        setObjectName(QStringLiteral("sheetBackdrop"));
        window->installEventFilter(this);
        sheet->installEventFilter(this);
        setGeometry(window->rect());
    }

    void place()
    {
        if (!parentWidget()) return;
        setGeometry(parentWidget()->rect());
        raise();
        if (sheet_.isNull()) return;
        const int margin = 16;
        const QSize room = size() - QSize(2 * margin, 2 * margin);
        // As wide as the window's other questions (360 px where there is room), as tall as
        // its content wants at that width.
        QSize want = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint()).expandedTo(sheet_->minimumSize());
        want.setWidth(std::max(want.width(), std::min(360, room.width())));
        if (sheet_->hasHeightForWidth()) want.setHeight(std::max(want.height(), sheet_->heightForWidth(want.width())));
        else if (QLayout* l = sheet_->layout(); l && l->hasHeightForWidth()) want.setHeight(l->totalHeightForWidth(want.width()));
        want = want.boundedTo(room);
        sheet_->setGeometry(QRect(QPoint((width() - want.width()) / 2, (height() - want.height()) / 2), want));
        sheet_->raise();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == parentWidget() && e->type() == QEvent::Resize) place();
        if (o == sheetObject_ && (e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest)) place();
        // Keys go to the sheet, so Escape answers it and not the window under it.
        // The caret goes to its first field, else its first control.
        if (o == sheetObject_ && e->type() == QEvent::Show && !sheet_->isAncestorOf(QApplication::focusWidget())) {
            if (QWidget* first = FocusCycle::firstStop(sheet_)) first->setFocus(Qt::OtherFocusReason);
            else sheet_->setFocus(Qt::OtherFocusReason);
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 138)); }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (!sheet_.isNull()) sheet_->reject();
        e->accept();
    }

private:
    QPointer<QDialog> sheet_;
    // What events are compared with: the sheet sends some while ~QWidget runs, when it is no
    // QDialog any more and reading the QPointer as one (even to test it) is undefined; it is
    // read only for a Show or a layout request, which a widget being destroyed does not get.
    const QObject* const sheetObject_;
};
}

void InWindowSheet::adopt(QDialog* dialog, QWidget* host)
{
    if (!dialog || !host) return;
    QWidget* window = host->window();
    // A child of the window, not a window: no title bar, drawn over the backdrop.
    dialog->setParent(window, Qt::Widget);
    dialog->setAutoFillBackground(true);
    dialog->setAttribute(Qt::WA_StyledBackground, true);
    dialog->setFocusPolicy(Qt::StrongFocus);
    FocusCycle::markTrap(dialog);
    auto* backdrop = new SheetBackdrop(window, dialog);
    const QPointer<QWidget> opener = QApplication::focusWidget();
    QObject::connect(dialog, &QDialog::finished, backdrop, [backdrop, opener] {
        backdrop->deleteLater();
        FocusCycle::returnTo(opener);
    });
    QObject::connect(dialog, &QObject::destroyed, backdrop, [backdrop] { backdrop->deleteLater(); });
    backdrop->show();
    backdrop->place();
}
