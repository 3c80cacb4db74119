#include "ui/shell/ToastUtils.h"

#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

namespace {
QPointer<ToastHost>& hostRef()
{
    static QPointer<ToastHost> h;
    return h;
}
bool& remembered()
{
    static bool r = false;
    return r;
}
const bool registered = (TestReset::add([] { hostRef() = nullptr; remembered() = false; }), true);

void showSnackBar(const QString& text, QColor fg, QColor bg, int durationMs, const QString& actionLabel = QString(),
                  std::function<void()> action = nullptr)
{
    if (remembered()) ToastUtils::hideCurrentSnackBar();
    remembered() = true;
    if (ToastHost* h = hostRef()) h->present(text, fg, bg, durationMs, actionLabel, std::move(action));
}
}

ToastHost::ToastHost(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toast"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
    action_ = new QPushButton(this);
    action_->setProperty("kind", QStringLiteral("toastAction"));
    action_->setCursor(Qt::PointingHandCursor);
    row->addWidget(action_);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { hideMessage(); });
    connect(action_, &QPushButton::clicked, this, [this] { pressAction(); });
    ViewBinding::bind(this, [this] {
        if (themedFg_ && themedBg_) applyColours(themedFg_(), themedBg_());
    });
    hide();
}

void ToastHost::applyColours(QColor fg, QColor bg)
{
    const QString fgCss = QStringLiteral("rgba(%1,%2,%3,%4)").arg(fg.red()).arg(fg.green()).arg(fg.blue()).arg(fg.alphaF());
    label_->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 14px;").arg(fgCss));
    action_->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-weight: 600;").arg(fgCss));
    bg.setAlphaF(1.0f);
    bg_ = bg;
    fg_ = fg;
    update();
}

void ToastHost::setThemeColours(std::function<QColor()> fg, std::function<QColor()> bg)
{
    themedFg_ = std::move(fg);
    themedBg_ = std::move(bg);
}

void ToastHost::present(const QString& text, QColor fg, QColor bg, int durationMs, const QString& actionLabel,
                        std::function<void()> action)
{
    ++serial_;
    undock();
    text_ = text;
    label_->setText(ToastUtils::wrappable(text));
    action_->setText(actionLabel);
    applyColours(fg, bg);
    themedFg_ = nullptr;
    themedBg_ = nullptr;
    action_->setVisible(!actionLabel.isEmpty());
    onAction_ = std::move(action);
    swipeable_ = !actionLabel.isEmpty();
    duration_ = durationMs;
    followActiveWindow();
    if (parentWidget()) place(parentWidget()->rect());
    show();
    raise();
    if (durationMs > 0) timer_->start(durationMs); // 0: until it is hidden
}

void ToastHost::hideMessage()
{
    timer_->stop();
    parked_ = false;
    onAction_ = nullptr;
    undock();
    hide();
    // After hiding: the strip's shrinking resizes it at once, which would place a shown message.
    if (rootStrip_) rootStrip_->setFixedHeight(0);
}

void ToastHost::setRootStrip(QWidget* strip)
{
    if (rootStrip_) rootStrip_->removeEventFilter(this);
    rootStrip_ = strip;
    if (!strip) return;
    strip->setFixedHeight(0);
    strip->installEventFilter(this);
}

namespace {
constexpr int kDockGap = 6; // above and below a docked message
}

void ToastHost::dockIn(QWidget* strip)
{
    // Shown, though maybe not yet on screen (the window opens after the home page is built).
    if (!strip || (isHidden() && !parked_)) return;
    undock();
    dock_ = strip;
    strip->installEventFilter(this);
    if (parentWidget()) place(parentWidget()->rect());
}

void ToastHost::undock()
{
    if (!dock_) return;
    dock_->removeEventFilter(this);
    dock_->setFixedHeight(0);
    dock_ = nullptr;
    if (std::exchange(parked_, false)) show();
}

bool ToastHost::docked() const
{
    // Over a dialog window, or with the strip's page covered, the strip is no place to show in.
    return dock_ && !guest_ && parentWidget() && dock_->isVisible() && dock_->window() == parentWidget()->window();
}

QWidget* ToastHost::stripInUse() const
{
    if (docked()) return dock_;
    if (dock_ || guest_ || !rootStrip_ || !parentWidget() || rootStrip_->window() != parentWidget()->window()) return nullptr;
    return rootStrip_->isVisibleTo(parentWidget()) ? rootStrip_.data() : nullptr;
}

namespace {
bool coversWindow(const QWidget* dialog, const QWidget* window)
{
    const QRect d = dialog->frameGeometry(), w = window->geometry();
    return d.width() >= w.width() * 9 / 10 && d.height() >= w.height() * 9 / 10;
}
}

void ToastHost::followActiveWindow()
{
    if (!home_) home_ = parentWidget();
    if (!home_) return;
    QWidget* target = home_;
    // Only a dialog that covers the whole window hides the message there; over a smaller one
    // (a file chooser, a question) the message stays with the window it speaks of.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->window() != home_->window()
                                                             && coversWindow(modal->window(), home_->window()))
        target = modal->window();
    if (target == parentWidget()) return;
    if (guest_) guest_->removeEventFilter(this);
    guest_ = target == home_ ? nullptr : target;
    setParent(target);
    if (guest_) guest_->installEventFilter(this);
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    // The strip moved, grew, or its page came back or went: the message follows.
    if ((watched == dock_ || (watched == rootStrip_ && !dock_)) && (!isHidden() || parked_) && parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
            place(parentWidget()->rect());
            break;
        default:
            break;
        }
    }
    // The dialog goes: back to the root view, still showing a message that is not over.
    if (watched == guest_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
        const bool shown = isVisible();
        guest_->removeEventFilter(this);
        guest_ = nullptr;
        setParent(home_);
        if (shown && home_) {
            place(home_->rect());
            show();
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString ToastHost::text() const { return text_; }
QString ToastHost::actionLabel() const { return action_->isVisible() ? action_->text() : QString(); }

bool ToastHost::pressAction()
{
    if (!isVisible() || !onAction_) return false;
    std::function<void()> a = std::move(onAction_);
    ToastUtils::hideCurrentSnackBar();
    a();
    return true;
}

void ToastHost::place(const QRect& given)
{
    const int margin = 12;
    const auto heightAt = [this](int w) { return heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height(); };
    if (dock_ && !guest_ && !docked()) {
        parked_ = true;
        hide();
        return;
    }
    if (std::exchange(parked_, false)) {
        show();
        raise();
    }
    QWidget* in = stripInUse();
    // Tab reaches the message (its button) where it lies, between the page and what is below.
    FocusCycle::readWith(this, in);
    if (rootStrip_ && in != rootStrip_) rootStrip_->setFixedHeight(0);
    if (in) {
        const QRect strip(in->mapTo(parentWidget(), QPoint(0, 0)), in->size());
        const int w = std::max(120, strip.width() - 2 * margin);
        setFixedWidth(w);
        const int h = heightAt(w);
        // The strip's layout gives it the new height later; its resize places the message again.
        if (in->height() != h + 2 * kDockGap) in->setFixedHeight(h + 2 * kDockGap);
        setGeometry(strip.left() + margin, strip.top() + kDockGap, w, h);
        return;
    }
    const QRect area = guest_ ? guest_->rect() : given;
    const int w = std::max(120, area.width() - 2 * margin);
    setFixedWidth(w);
    const int h = heightAt(w);
    setGeometry(area.left() + margin, area.bottom() - margin - 64 - h, w, h);
}

void ToastHost::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, bg_);
    // A hairline keeps a dark message apart from a dark page.
    p.setPen(QPen(AppTheme::color(AppTheme::scheme().outlineVariant), 1));
    p.drawPath(path);
}

void ToastHost::mousePressEvent(QMouseEvent* e) { pressAt_ = e->position().toPoint(); }

// A click on a message without an action of its own puts it away once it has been read.
void ToastHost::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && !action_->isVisible() && (e->position().toPoint() - pressAt_).manhattanLength() < 8)
        ToastUtils::hideCurrentSnackBar();
}

void ToastHost::mouseMoveEvent(QMouseEvent* e)
{
    // A persistent message is dismissed by a horizontal swipe.
    if (swipeable_ && (e->buttons() & Qt::LeftButton) && std::abs(e->position().toPoint().x() - pressAt_.x()) > 80)
        ToastUtils::hideCurrentSnackBar();
}

// Messages are opaque: a see-through one lets the page's text run through its own.
QColor ToastUtils::infoBackground() { return QColor(0x12, 0x12, 0x12); }
// White on the dark theme's error colour (a light pink) reads at about 2:1; the error
// container with its own text colour keeps the look of an error at well above 4.5:1.
QColor ToastUtils::errorBackground() { return AppTheme::color(AppTheme::scheme().errorContainer); }
QColor ToastUtils::errorForeground() { return AppTheme::color(AppTheme::scheme().onErrorContainer); }

QString ToastUtils::wrappable(const QString& text)
{
    // A label wraps only between words; an address or a JSON body is one long word that would
    // run off the message's edge. Invisible break points after its punctuation (a file name's
    // "_" and "-" too) and, where a word has none, every 24 characters let it wrap; such a
    // forced break never falls inside a number (a file name's time stamp stays whole).
    QString out;
    out.reserve(text.size() + text.size() / 8);
    int run = 0;
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        out += ch;
        run = ch.isSpace() ? 0 : run + 1;
        digits = ch.isDigit() ? digits + 1 : 0;
        const bool insideNumber = digits > 0 && i + 1 < text.size() && text.at(i + 1).isDigit() && digits < 24;
        if ((run >= 24 && !insideNumber) || (run > 1 && QStringView(u",:/{}[]&?=;_-").contains(ch))) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

void ToastUtils::showInfo(const QString& text, int durationMs)
{
    showSnackBar(text, Qt::white, infoBackground(), durationMs);
}

void ToastUtils::showWarning(const QString& text, int durationMs)
{
    if (!hostRef()) return;
    showSnackBar(text, errorForeground(), errorBackground(), durationMs);
}

void ToastUtils::showError(const QString& text)
{
    if (AppErrorHandler::isFiltered(text)) {
        qDebug() << "Toast dropped (MCP late-initialisation error):" << text;
        return;
    }
    if (!hostRef()) return;
    // At least 5 s, for a failure is read after the eyes come back from what was clicked; a long
    // one (a provider's message over its technical text) gets reading time, up to 10 s. A click
    // puts it away sooner.
    showSnackBar(text, errorForeground(), errorBackground(), int(std::clamp<qsizetype>(text.size() * 45, 5000, 10000)));
}

void ToastUtils::showPersistent(const QString& text, const QString& actionLabel, std::function<void()> action,
                                std::optional<QColor> backgroundColor, std::optional<QColor> fontColor)
{
    QColor bg = backgroundColor.value_or(infoBackground());
    bg.setAlphaF(1.0f); // opaque, whatever the colour's own alpha
    showSnackBar(text, fontColor.value_or(QColor(Qt::white)), bg, 0, actionLabel, std::move(action));
}

void ToastUtils::showPersistentThemed(const QString& text, const QString& actionLabel, std::function<void()> action,
                                      std::function<QColor()> backgroundColor, std::function<QColor()> fontColor)
{
    showPersistent(text, actionLabel, std::move(action), backgroundColor(), fontColor());
    if (ToastHost* h = hostRef()) h->setThemeColours(std::move(fontColor), std::move(backgroundColor));
}

void ToastUtils::showFileSaved(const QString& message, const QString& path, std::function<void(const QString&)> reveal)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // A message that gives the whole path already says where the file is.
    const QString text = message.contains(folder) || message.contains(QFileInfo(path).absolutePath())
                             ? message
                             : message + QLatin1Char('\n') + tx("Folder: ", "文件夹: ") + folder;
    showSnackBar(text, Qt::white, infoBackground(), 6000, tx("Show", "显示"), [path, reveal] {
        if (reveal) reveal(path);
        else Platform::revealer().reveal(path);
    });
}

void ToastUtils::hideCurrentSnackBar()
{
    if (ToastHost* h = hostRef()) h->hideMessage();
    remembered() = false;
}

namespace {
// Hides the host's message `serial` when its page is hidden or destroyed.
class MessageEnd : public QObject {
public:
    MessageEnd(QWidget* page, ToastHost* host) : QObject(page), host_(host), serial_(host->serial()) { page->installEventFilter(this); }
    ~MessageEnd() override { end(); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide) end();
        return false;
    }

private:
    void end()
    {
        if (host_ && host_->serial() == serial_ && host_->isShowing()) host_->hideMessage();
    }
    QPointer<ToastHost> host_;
    quint64 serial_;
};
}

void ToastUtils::endWith(QWidget* page)
{
    ToastHost* h = hostRef();
    if (!h || !page || !h->isShowing()) return;
    new MessageEnd(page, h);
}

void ToastUtils::clearSnackBars()
{
    if (ToastHost* h = hostRef()) h->hideMessage();
    remembered() = false;
}

void ToastUtils::setHost(ToastHost* host)
{
    hostRef() = host;
    // Where nothing could show a saved file, the user learns why and where the file is.
    FileRevealer::onFailure() = [](const QString& path, const QString& reason) {
        showError(reason + QLatin1Char('\n') + tx("Folder: ", "文件夹: ") + QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    };
}
ToastHost* ToastUtils::host() { return hostRef(); }
void ToastUtils::dockOnScreenOf(QWidget* page)
{
    ToastHost* h = hostRef();
    if (!h) return;
    for (QWidget* a = page; a; a = a->parentWidget())
        if (QWidget* strip = a->findChild<QWidget*>(QString(kStripName), Qt::FindDirectChildrenOnly)) {
            h->dockIn(strip);
            return;
        }
}

bool ToastUtils::isShowing() { return hostRef() && hostRef()->isShowing(); }
QString ToastUtils::currentText() { return isShowing() ? hostRef()->text() : QString(); }
