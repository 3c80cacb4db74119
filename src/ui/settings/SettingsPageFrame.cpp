#include "ui/settings/SettingsPageFrame.h"

#include "ui/framework/Navigator.h"
#include "ui/widgets/PageTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

std::function<void(QWidget*)>& SettingsPageFrame::backHandler()
{
    static std::function<void(QWidget*)> fn;
    return fn;
}

QWidget* SettingsPageFrame::wrap(QWidget* page, const QString& title)
{
    const PageTitleBar top = PageTitleBar::build(page, title, QStringLiteral("pageBar"), QStringLiteral("pageBack"), QStringLiteral("pageTitle"));
    QVBoxLayout* col = top.column;
    QToolButton* back = top.back;
    auto* body = new QWidget(page);
    col->addWidget(body, 1);
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        // A page that asks before it goes (unsaved input) is asked here as by Escape.
        if (dynamic_cast<LeaveGuard*>(page)) Navigator::leave(page);
        else if (backHandler()) backHandler()(page);
        else if (Navigator* nav = Navigator::of(page); nav && nav->popRoute(page)) return;
        else page->close();
    });
    return body;
}

QLabel* SettingsPageFrame::titleLabel(QWidget* page) { return page->findChild<QLabel*>(QStringLiteral("pageTitle")); }
