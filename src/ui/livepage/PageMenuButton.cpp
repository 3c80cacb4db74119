#include "ui/livepage/PageMenuButton.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/LineIcons.h"

#include <QMenu>

PageMenuButton::PageMenuButton(const QList<Entry>& entries, std::function<void(const QString&)> run, QWidget* parent)
    : QToolButton(parent), menu_(new QMenu(this))
{
    setIcon(LineIcons::icon(QStringLiteral("more"), Qt::white, 20));
    setToolTip(tx("More", "更多"));
    setAutoRaise(true);
    for (const Entry& e : entries) {
        QAction* a = menu_->addAction(LineIcons::icon(QString::fromLatin1(e.icon), Qt::white, 18), e.label);
        a->setData(e.value);
        const QString value = e.value;
        connect(a, &QAction::triggered, this, [run, value] { run(value); });
    }
    connect(this, &QToolButton::clicked, this, [this] {
        menu_->popup(mapToGlobal(QPoint(width() - menu_->sizeHint().width(), height())));
    });
}
