/*
 * Lets the user choose a background video, either a file copied into the documents folder or a web
 * address, and hands the stored value to a callback. A click or key on the box opens a source
 * dialog, whose answer leads to the URL dialog, the file picker or clearing. These three end in
 * changeTo(), which updates the state and display and then calls onChanged_; setValue() changes
 * the same state without calling it. The dialogs are coroutines, so the selector may be gone when
 * they resume, and they check a QPointer before touching it.
 */
#include "ui/media/VideoSelector.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/FileNameUtils.h"
#include "core/store/PathUtils.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace {
// An address wraps instead of scrolling sideways and the field grows with it up to three lines,
// then scrolls. An address is one line of text: Enter confirms, pasted line breaks are dropped.
class AddressField : public QPlainTextEdit {
public:
    static constexpr int kMaxLines = 3;
    // Called instead of inserting a line break; while it is empty, Enter does nothing.
    std::function<void()> onEnter;

    AddressField(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent)
    {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(this, &QPlainTextEdit::textChanged, this, &AddressField::fit);
        // The text was given to the base class before textChanged was connected, so the first
        // height has to be set by hand.
        fit();
    }
    // Lines the text takes at the field's width (laid out here: the document's own layout may
    // not have run yet when the text has just changed).
    int shownLines() const
    {
        const qreal width = viewport()->width() - 2 * document()->documentMargin();
        // Before the field has a usable width there is nothing to wrap against, so one line is
        // assumed; resizeEvent() fits again later.
        if (width <= 0) return 1;
        QTextLayout layout(toPlainText(), font());
        QTextOption option;
        // Must be the same wrap mode as the field's own, or the count would differ from the lines
        // on screen.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        int lines = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        // Longer text counts as three lines: an address that wraps into five gives 3, and the rest
        // is reached by scrolling.
        return std::clamp(lines, 1, kMaxLines);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (onEnter) onEnter();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    void insertFromMimeData(const QMimeData* source) override
    {
        QString text = source->text();
        text.remove(QLatin1Char('\r')).replace(QLatin1Char('\n'), QString());
        insertPlainText(text);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QPlainTextEdit::resizeEvent(e);
        // A new width wraps the text again; fit once that layout is done.
        QTimer::singleShot(0, this, [this] { fit(); });
    }

private:
    void fit()
    {
        // Style sheet fonts and margins apply only once the widget is polished, and the height
        // below is computed from them.
        ensurePolished();
        const QMargins m = contentsMargins();
        // What the height needs besides text: the frame's margins and the document margin above
        // and below. With a line spacing of 17, two lines, frame margins of 1 and a document
        // margin of 4, the height is 34 + 2 + 8 = 44.
        const int chrome = m.top() + m.bottom() + 2 * int(document()->documentMargin());
        const int lines = shownLines();
        const int h = fontMetrics().lineSpacing() * lines + chrome;
        // Setting the height triggers resizeEvent(), which schedules another fit(). Skipping an
        // unchanged height ends that circle.
        if (height() != h || minimumHeight() != h) setFixedHeight(h);
        // The count is capped at three, so here it means three or more; AsNeeded then shows the
        // bar only when the text really overflows.
        setVerticalScrollBarPolicy(lines >= kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
};

// The box draws its own rounded fill and border (a style sheet would reach its children).
class SelectorBox : public QWidget {
public:
    using QWidget::QWidget;
    // Set by VideoSelector::applyColors(), which also asks for the repaint.
    bool chosen = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = AppTheme::scheme();
        // Half a pixel inwards keeps the one pixel border inside the widget instead of cutting it
        // at the edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (chosen) {
            p.setPen(QPen(AppTheme::color(s.primary), 1));
            p.setBrush(AppTheme::color(s.primary, 0.1));
        } else {
            p.setPen(hasFocus() ? QPen(AppTheme::color(s.outline), 1) : Qt::NoPen);
            p.setBrush(AppTheme::color(s.surfaceContainerHighest));
        }
        p.drawRoundedRect(r, 8, 8);
    }
};

QString fileNameOf(const QString& stored)
{
    const qsizetype slash = stored.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? stored : stored.mid(slash + 1);
}
}

VideoSelector::VideoSelector(const QString& value, const QString& title, const QString& hint,
                             std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), title_(title), hint_(hint), onChanged_(std::move(onChanged))
{
    // Runs before the labels exist, so it only stores the state; the refresh() at the end of the
    // constructor shows it.
    setValue(value);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    titleLabel_ = new QLabel(title, this);
    QFont tf = titleLabel_->font();
    tf.setBold(true);
    tf.setPixelSize(16);
    titleLabel_->setFont(tf);
    titleLabel_->setWordWrap(true);
    col->addWidget(titleLabel_);

    auto* box = new SelectorBox(this);
    box_ = box;
    box_->setObjectName(QStringLiteral("videoSelectorBox"));
    box_->setFocusPolicy(Qt::StrongFocus);
    box_->setCursor(Qt::PointingHandCursor);
    // The box's mouse and key events are handled in eventFilter(), so SelectorBox itself only
    // paints.
    box_->installEventFilter(this);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    icon_ = new QLabel(box_);
    icon_->setFixedSize(24, 24);
    text_ = new QLabel(box_);
    text_->setObjectName(QStringLiteral("videoSelectorText"));
    text_->setWordWrap(true);
    // File names and addresses come from outside, and QLabel would otherwise render text that
    // looks like markup as rich text.
    text_->setTextFormat(Qt::PlainText);
    QFont bf = text_->font();
    bf.setPixelSize(14);
    text_->setFont(bf);
    // Ignored drops the text's own width from the layout, so a long address wraps in the space
    // left rather than widening the row.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    check_ = new QLabel(box_);
    check_->setFixedSize(20, 20);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1);
    row->addWidget(check_, 0, Qt::AlignVCenter);
    col->addWidget(box_);

    hintLabel_ = new QLabel(hint, this);
    hintLabel_->setWordWrap(true);
    QFont hf = hintLabel_->font();
    hf.setPixelSize(12);
    hintLabel_->setFont(hf);
    col->addWidget(hintLabel_);
    ViewBinding::bind(this, [this] { applyColors(); });
    refresh();
}

// Takes a value from the caller without reporting it back through onChanged_. The kind is read
// from the text here, whereas changeTo() is told it.
void VideoSelector::setValue(const QString& value)
{
    value_ = value;
    isAddress_ = value.startsWith(QLatin1String("http"));
    // The URL dialog starts from this text, so it follows the new value: the address itself, or
    // nothing for a file.
    typedAddress_ = isAddress_ ? value : QString();
    if (text_) refresh();
}

QString VideoSelector::displayText() const
{
    if (value_.isEmpty()) return tx("Click to select ", "点击选择") + title_;
    // Only the display is cut: an address of 41 characters shows its first 40 and "...", while
    // refresh() puts the whole value in the tooltip.
    if (isAddress_)
        return tx("Video URL set: ", "已设置URL: ") + (value_.size() > 40 ? value_.left(40) + QStringLiteral("...") : value_);
    return tx("Video selected: ", "已选择视频: ") + fileNameOf(value_);
}

void VideoSelector::applyColors()
{
    const ColorScheme& s = AppTheme::scheme();
    const bool chosen = !value_.isEmpty();
    const QColor accent = AppTheme::color(chosen ? s.primary : s.onSurfaceVariant);
    // The cast holds because the constructor creates box_ as a SelectorBox; giving it another type
    // there would break this line.
    static_cast<SelectorBox*>(box_)->chosen = chosen;
    icon_->setPixmap(LineIcons::pixmap(!chosen ? QStringLiteral("video") : isAddress_ ? QStringLiteral("link") : QStringLiteral("video_library"),
                                       accent, 24));
    check_->setPixmap(chosen ? LineIcons::pixmap(QStringLiteral("check_circle"), accent, 20) : QPixmap());
    check_->setVisible(chosen);
    // The application's style sheet sets label colours, so these are style sheets too.
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(accent)));
    hintLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(AppTheme::color(s.onSurfaceVariant))));
    box_->update();
}

void VideoSelector::refresh()
{
    text_->setText(displayText());
    text_->setToolTip(value_);
    applyColors();
}

// The path for changes made by the user. The callback comes last, so the value, its kind and the
// display already agree when it runs.
void VideoSelector::changeTo(const QString& value, bool address)
{
    value_ = value;
    isAddress_ = address;
    refresh();
    if (onChanged_) onChanged_(value_);
}

bool VideoSelector::eventFilter(QObject* o, QEvent* e)
{
    if (o == box_) {
        bool open = false;
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            // Counts as a click only if the left button is released inside the box, so dragging
            // out before letting go cancels it.
            open = me->button() == Qt::LeftButton && box_->rect().contains(me->position().toPoint());
        } else if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            open = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
        }
        if (open) {
            AppErrorHandler::spawn(showSourceDialog());
            // Consumes the event that opened the dialog; everything else goes on to the box's
            // normal handling.
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

// Asks for the source and carries out the choice. Without a Navigator above the widget there is
// nowhere to show the dialog, and nothing happens.
QCoro::Task<void> VideoSelector::showSourceDialog()
{
    QPointer<VideoSelector> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Select ", "选择") + title_, true);
    const QColor iconColor = AppTheme::color(AppTheme::scheme().onSurfaceVariant);
    // Each row's value serves as the button's object name and as the result the dialog closes
    // with, so it must match the comparisons after the wait.
    auto addRow = [d, iconColor](const QString& icon, const QString& label, const QString& value) {
        auto* b = new QPushButton(LineIcons::icon(icon, iconColor, 22), label, d->card());
        b->setObjectName(value);
        b->setProperty("kind", QStringLiteral("textButton"));
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 12px;"));
        b->setCursor(Qt::PointingHandCursor);
        QObject::connect(b, &QPushButton::clicked, d, [d, value] { d->closeWith(value); });
        d->body()->addWidget(b);
    };
    addRow(QStringLiteral("video_library"), tx("Select video from album", "从相册选择"), QStringLiteral("album"));
    addRow(QStringLiteral("link"), tx("Input video URL", "输入视频URL"), QStringLiteral("url"));
    if (!value_.isEmpty()) addRow(QStringLiteral("delete"), tx("Clear video", "清除视频"), QStringLiteral("clear"));
    auto shown = nav->showPopup(d);
    const QVariant chosen = co_await std::move(shown);
    // The selector can be deleted while the popup is open, so this check has to come before any
    // use of a member.
    if (!self) co_return;
    // A result that is none of the three words, such as an empty one, matches no branch and leaves
    // the value as it was.
    const QString choice = chosen.toString();
    if (choice == QLatin1String("clear")) clear();
    else if (choice == QLatin1String("url")) {
        auto ask = showUrlDialog();
        co_await std::move(ask);
    } else if (choice == QLatin1String("album")) pickVideo();
}

// Asks for an address and stores it only when confirmed. Text left in the field on cancelling is
// kept in typedAddress_ and offered the next time.
QCoro::Task<void> VideoSelector::showUrlDialog()
{
    QPointer<VideoSelector> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Input ", "输入") + title_ + tx(" URL", "URL"), true);
    auto* label = new QLabel(tx("Video URL", "视频URL"), d->card());
    d->body()->addWidget(label);
    QPointer<AddressField> field = new AddressField(typedAddress_, d->card());
    field->setPlaceholderText(hint_);
    field->setObjectName(QStringLiteral("videoUrlField"));
    field->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    field->moveCursor(QTextCursor::End);
    d->body()->addWidget(field);
    QLabel* note = d->addText(tx("Support format: MP4, MOV, AVI, WebM, etc.\nEnsure the URL can be accessed",
                                 "支持格式：MP4、MOV、AVI、WebM等\n确保URL可以正常访问"));
    QFont nf = note->font();
    nf.setPixelSize(12);
    note->setFont(nf);
    d->addButton(tx("Cancel", "取消"), false);
    QPushButton* ok = d->addButton(tx("Confirm", "确定"), true, PopupDialog::ButtonStyle::filled);
    // Confirm closes only with an address; otherwise the dialog stays with the text as typed.
    QObject::disconnect(ok, &QPushButton::clicked, d, nullptr);
    // Carries the confirmed text from the click handler to the code after the wait. The field
    // belongs to the dialog, so it is not read once the popup has ended; the shared pointer keeps
    // the text alive for both sides.
    auto typed = std::make_shared<QString>();
    QObject::connect(ok, &QPushButton::clicked, d, [d, field, typed] {
        if (!field) return;
        const QString text = field->toPlainText().trimmed();
        if (text.isEmpty()) {
            ToastUtils::showError(tx("Please input video URL", "请输入视频URL"));
            return;
        }
        if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
            ToastUtils::showError(tx("Please input valid HTTP or HTTPS URL", "请输入有效的HTTP或HTTPS URL"));
            return;
        }
        *typed = field->toPlainText();
        d->closeWith(true);
    });
    // Enter presses the button instead of closing the dialog itself, so it goes through the same
    // checks as a click.
    field->onEnter = [ok = QPointer<QPushButton>(ok)] {
        if (ok) ok->click();
    };
    // Runs for every way the dialog closes, confirmed or not. self is tested first because the
    // dialog, not the selector, is the context of this connection.
    QObject::connect(d, &PopupDialog::closed, d, [this, self, field](const QVariant&) {
        if (self && field) typedAddress_ = field->toPlainText();
    });
    // Focus once the sheet is on screen (a hidden field cannot take it).
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    // Any result but true counts as cancelled, including an invalid one.
    if (!self || !v.isValid() || !v.toBool()) co_return;
    changeTo(typed->trimmed(), true);
}

// Copies the picked file into the documents folder and stores the copy's relative path, so the
// value does not depend on the original staying in place.
void VideoSelector::pickVideo()
{
    try {
        const std::optional<QString> picked = Platform::picker().pickVideo(tx("Select video from album", "从相册选择"));
        // No file was picked: the old value stays and no message is shown.
        if (!picked) return;
        // The time in milliseconds sets the copies apart: at 1000 the name is video_1000.mp4.
        // QFile::copy() does not overwrite, so a name already taken ends in the error message.
        const QString target = FileNameUtils::childPath(PathUtils::documentsPath(), QStringLiteral("video_%1.mp4").arg(Clock::nowMs()));
        QFile source(*picked);
        if (!source.copy(target)) throw KivelError(source.errorString());
        // QFile::copy() passes on the source's permissions, so a copy of a read-only file would be
        // read-only too; this gives the owner reading and writing.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        typedAddress_.clear();
        // Reached only after a successful copy, so a failed one leaves the earlier video and its
        // display unchanged.
        changeTo(PathUtils::getRelativePath(target), false);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Select video failed: ", "选择视频失败: ") + errorText(e));
    }
}

void VideoSelector::clear()
{
    // Emptied as well, or the URL dialog would offer the cleared address again. The callback
    // receives an empty string.
    typedAddress_.clear();
    changeTo(QString(), false);
}
