#include "ui/livepage/WebEngineUnavailablePage.h"

#include "core/l10n/Tx.h"
#include "ui/framework/ViewBinding.h"

#include <QLabel>
#include <QVBoxLayout>

WebEngineUnavailablePage::WebEngineUnavailablePage(std::function<QString()> reason, QWidget* parent)
    : QWidget(parent), reason_(std::move(reason))
{
    setObjectName(QStringLiteral("webEngineUnavailable"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 16, 20, 16);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("webEngineUnavailableTitle"));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    ViewBinding::text(title, [] { return tx("The web view cannot start", "网页视图无法启动"); });
    v->addWidget(title);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("webEngineUnavailableReason"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ViewBinding::text(text, reason_);
    v->addWidget(text);
    v->addStretch(1);
}

QString WebEngineUnavailablePage::reasonText() const { return reason_(); }
