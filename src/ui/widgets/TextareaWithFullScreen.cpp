#include "ui/widgets/TextareaWithFullScreen.h"

#include "core/l10n/Tx.h"
#include "core/shell/FloatingBallController.h"
#include "ui/widgets/LineIcons.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

TextareaWithFullScreen::TextareaWithFullScreen(const Params& params, QWidget* parent)
    : QWidget(parent), p_(params)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (!p_.labelText.isEmpty()) {
        label_ = new QLabel(p_.labelText, this);
        col->addWidget(label_);
    }
    field_ = new QPlainTextEdit(this);
    if (label_) label_->setBuddy(field_); // the label names the field for assistive technology
    field_->setPlaceholderText(p_.hintText);
    field_->setReadOnly(p_.readOnly);
    const int lines = p_.maxLines > 0 ? p_.maxLines : 5;
    const QFontMetrics fm(field_->font());
    field_->setFixedHeight(fm.lineSpacing() * lines + 2 * int(field_->document()->documentMargin()) + 6);
    // Its height is fixed: the field claims no spare height of a form, which would otherwise
    // go to the space around the label.
    field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field_->installEventFilter(this);
    col->addWidget(field_);
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (onChanged && !field_->signalsBlocked()) onChanged(field_->toPlainText());
    });

    // A button that reads as the link it looks like; Tab reaches it from the field while the
    // field shows it (it stays while the focus is on it). It takes no focus from a click: the
    // press itself opens the editor. Its row leaves room around it for the focus frame.
    auto* linkLayout = new QHBoxLayout;
    linkLayout->setContentsMargins(4, 3, 4, 3);
    linkLayout->setSpacing(0);
    linkLayout->addStretch();
    auto* link = new QToolButton(this);
    link_ = link;
    link->setObjectName(QStringLiteral("fullscreenLink"));
    link->setText(tx("Fullscreen", "全屏输入"));
    link->setIcon(QIcon(LineIcons::pixmap(QStringLiteral("fullscreen"), palette().color(QPalette::Highlight), 16)));
    link->setIconSize(QSize(16, 16));
    link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    link->setAutoRaise(true);
    link->setFocusPolicy(Qt::TabFocus);
    QFont lf = link->font();
    lf.setPixelSize(12);
    link->setFont(lf);
    link->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; padding: 0 4px 0 0; }")
                            .arg(palette().color(QPalette::Highlight).name()));
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
    connect(link, &QToolButton::clicked, this, &TextareaWithFullScreen::showFullscreenDialog);
    // Its room is kept while it is hidden: the focus shows the link without moving the page under
    // it, and a box sized before the focus came (the moment comment input) holds it.
    QSizePolicy keep = link_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    link_->setSizePolicy(keep);
    link_->setVisible(false);
    linkLayout->addWidget(link_);
    col->addLayout(linkLayout);

    if (p_.autofocus) field_->setFocus();
}

QString TextareaWithFullScreen::text() const { return field_->toPlainText(); }

void TextareaWithFullScreen::setText(const QString& text)
{
    field_->blockSignals(true);
    field_->setPlainText(text);
    field_->blockSignals(false);
}

void TextareaWithFullScreen::onFocusChange()
{
    // The focus is known by now: Qt names the new focus widget before the old one hears it left.
    const QWidget* f = QApplication::focusWidget();
    hasFocus_ = f && (f == field_ || f == link_);
    link_->setVisible(hasFocus_ && !p_.readOnly);
}

bool TextareaWithFullScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != field_ && watched != link_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: onFocusChange(); break;
    case QEvent::MouseButtonPress:
        if (watched == link_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The link reacts when the pointer goes down, before the field loses the focus.
            showFullscreenDialog();
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched == link_) return true; // the press did the work
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TextareaWithFullScreen::showFullscreenDialog()
{
    if (p_.readOnly || editor_) return;
    auto& ball = FloatingBallController::instance();
    const bool panelWasOpen = ball.panelOpen();
    if (panelWasOpen) ball.setPanelOpen(false);
    const QString atOpening = field_->toPlainText();
    auto* dlg = new FullscreenTextEditor(!p_.fullscreenTitle.isEmpty() ? p_.fullscreenTitle
                                         : p_.labelText.isEmpty() ? tx("Fullscreen", "全屏输入") : p_.labelText,
                                         p_.hintText, atOpening, window());
    editor_ = dlg;
    QPointer<TextareaWithFullScreen> self(this);
    dlg->onClosing = [self, dlg, atOpening, panelWasOpen] {
        if (self) {
            self->editor_ = nullptr;
            const QString text = dlg->buffer()->toPlainText();
            self->field_->blockSignals(true);
            self->field_->setPlainText(text);
            self->field_->blockSignals(false);
            QTextCursor c = self->field_->textCursor();
            c.movePosition(QTextCursor::End);
            self->field_->setTextCursor(c);
            // The caret comes back into the field with the text: the link it was opened from
            // hides as the editor takes the focus, and the focus would go nowhere.
            self->field_->setFocus(Qt::OtherFocusReason);
            if (self->onChanged && text != atOpening) self->onChanged(text);
        }
        if (panelWasOpen) FloatingBallController::instance().setPanelOpen(true);
    };
    dlg->open();
}

FullscreenTextEditor::FullscreenTextEditor(const QString& title, const QString& hint, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setModal(true);
    if (parent) setGeometry(parent->window()->geometry());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* top = new QWidget(this);
    auto* topRow = new QHBoxLayout(top);
    auto* back = new QToolButton(top);
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    back->setObjectName(QStringLiteral("back"));
    auto* titleLabel = new QLabel(title, top);
    QFont tf = titleLabel->font();
    tf.setBold(true);
    titleLabel->setFont(tf);
    auto* complete = new QPushButton(tx("Complete", "完成"), top);
    complete->setFlat(true);
    complete->setObjectName(QStringLiteral("complete"));
    topRow->addWidget(back);
    topRow->addWidget(titleLabel, 1);
    topRow->addWidget(complete);
    col->addWidget(top);

    buffer_ = new QPlainTextEdit(this);
    buffer_->setPlainText(text);
    buffer_->setPlaceholderText(hint);
    buffer_->setFrameShape(QFrame::NoFrame);
    auto* bodyWrap = new QWidget(this);
    auto* bodyLay = new QVBoxLayout(bodyWrap);
    bodyLay->setContentsMargins(16, 16, 16, 16);
    bodyLay->addWidget(buffer_);
    col->addWidget(bodyWrap, 1);

    auto* bottom = new QWidget(this);
    bottom->setAutoFillBackground(true);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 8);
    bottomRow->setSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    for (const char* ph : {"{{user}}", "{{char}}", "{{original}}"}) {
        auto* b = new QPushButton(QString::fromLatin1(ph), bottom);
        b->setFont(mono);
        b->setStyleSheet(QStringLiteral("QPushButton{padding:6px 12px;border:1px solid palette(mid);border-radius:6px;}"));
        // Reached by Tab; a click leaves the caret in the text, where the placeholder goes.
        b->setFocusPolicy(Qt::TabFocus);
        const QString p = QString::fromLatin1(ph);
        connect(b, &QPushButton::clicked, this, [this, p] { insertPlaceholder(p); });
        bottomRow->addWidget(b);
    }
    bottomRow->addStretch();
    col->addWidget(bottom);

    connect(back, &QToolButton::clicked, this, &FullscreenTextEditor::reject);
    connect(complete, &QPushButton::clicked, this, &FullscreenTextEditor::reject);

    buffer_->setFocus();
    QTextCursor c = buffer_->textCursor();
    c.movePosition(QTextCursor::End);
    buffer_->setTextCursor(c);
}

void FullscreenTextEditor::insertPlaceholder(const QString& placeholder)
{
    QTextCursor c = buffer_->textCursor();
    const int start = std::min(c.selectionStart(), c.selectionEnd());
    c.insertText(placeholder); // replaces the selection in one step
    c.setPosition(start + int(placeholder.size()));
    buffer_->setTextCursor(c);
    buffer_->setFocus();
}

void FullscreenTextEditor::reject()
{
    if (onClosing) {
        auto closing = std::move(onClosing);
        onClosing = nullptr;
        closing();
    }
    QDialog::reject();
}
