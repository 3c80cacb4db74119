#include "ui/apiconfig/ApiTestReportDialog.h"

#include "core/l10n/Tx.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/HeadingLabel.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ApiTestReportDialog::ApiTestReportDialog(const ApiTestReport& report, QWidget* parent)
    : QDialog(parent)
{
    QVBoxLayout* col = HeadingLabel::titledDialog(this, report.title());

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    auto divider = [&] {
        auto* line = new QFrame(body);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        lines->addWidget(line);
    };
    for (const ApiTestReportLine& l : report.lines()) {
        switch (l.kind) {
        case ApiTestReportLine::HintHeading:
        case ApiTestReportLine::Heading: {
            auto* h = new QLabel(l.text, body);
            QFont f = h->font();
            f.setBold(true);
            h->setFont(f);
            if (l.kind == ApiTestReportLine::HintHeading) h->setStyleSheet(QStringLiteral("color:#ff9800;"));
            lines->addWidget(h);
            texts_ << l.text;
            break;
        }
        case ApiTestReportLine::HintText:
        case ApiTestReportLine::Text: {
            auto* t = new QLabel(l.text, body);
            t->setWordWrap(true);
            t->setTextFormat(Qt::PlainText);
            t->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(t);
            texts_ << l.text;
            break;
        }
        case ApiTestReportLine::Detail: {
            auto* t = new QLabel(ToastUtils::wrappable(l.text), body); // addresses and JSON wrap too
            t->setObjectName(QStringLiteral("errorDetail"));
            t->setWordWrap(true);
            t->setTextFormat(Qt::PlainText);
            t->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont f = t->font();
            f.setPointSizeF(f.pointSizeF() * 0.9);
            t->setFont(f);
            t->setForegroundRole(QPalette::PlaceholderText);
            lines->addWidget(t);
            texts_ << l.text;
            break;
        }
        case ApiTestReportLine::HintButton: {
            auto* b = new QPushButton(l.text, body);
            b->setObjectName(QStringLiteral("addVersion"));
            connect(b, &QPushButton::clicked, this, [this] { done(AddVersion); });
            lines->addWidget(b, 0, Qt::AlignHCenter);
            texts_ << l.text;
            break;
        }
        case ApiTestReportLine::Divider:
            divider();
            break;
        case ApiTestReportLine::Gap:
            lines->addSpacing(16);
            break;
        }
    }
    lines->addStretch(1);
    scroll->setWidget(body);
    col->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox(this);
    auto* close = buttons->addButton(tx("Close", "关闭"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    col->addWidget(buttons);
    resize(460, 520);
}

QStringList ApiTestReportDialog::shownTexts() const { return texts_; }
