#include "ui/shell/ToastUtils.h"

#include "core/common/TestReset.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/shell/AppTheme.h"

#include <QDebug>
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
    hide();
}

void ToastHost::present(const QString& text, QColor fg, QColor bg, int durationMs, const QString& actionLabel,
                        std::function<void()> action)
{
    label_->setText(text);
    const QString fgCss = QStringLiteral("rgba(%1,%2,%3,%4)").arg(fg.red()).arg(fg.green()).arg(fg.blue()).arg(fg.alphaF());
    label_->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 14px;").arg(fgCss));
    action_->setText(actionLabel);
    action_->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-weight: 600;").arg(fgCss));
    action_->setVisible(!actionLabel.isEmpty());
    onAction_ = std::move(action);
    swipeable_ = !actionLabel.isEmpty();
    bg_ = bg;
    duration_ = durationMs;
    if (parentWidget()) place(parentWidget()->rect());
    show();
    raise();
    if (durationMs > 0) timer_->start(durationMs); // 0: until it is hidden
}

void ToastHost::hideMessage()
{
    timer_->stop();
    onAction_ = nullptr;
    hide();
}

QString ToastHost::text() const { return label_->text(); }
QString ToastHost::actionLabel() const { return action_->isVisible() ? action_->text() : QString(); }

bool ToastHost::pressAction()
{
    if (!isVisible() || !onAction_) return false;
    std::function<void()> a = std::move(onAction_);
    ToastUtils::hideCurrentSnackBar();
    a();
    return true;
}

void ToastHost::place(const QRect& area)
{
    const int margin = 12;
    const int w = std::max(120, area.width() - 2 * margin);
    setFixedWidth(w);
    const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
    setGeometry(area.left() + margin, area.bottom() - margin - 64 - h, w, h);
}

void ToastHost::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(path, bg_);
}

void ToastHost::mousePressEvent(QMouseEvent* e) { pressAt_ = e->position().toPoint(); }

void ToastHost::mouseMoveEvent(QMouseEvent* e)
{
    // A persistent message is dismissed by a horizontal swipe.
    if (swipeable_ && (e->buttons() & Qt::LeftButton) && std::abs(e->position().toPoint().x() - pressAt_.x()) > 80)
        ToastUtils::hideCurrentSnackBar();
}

void ToastUtils::showInfo(const QString& text, int durationMs)
{
    showSnackBar(text, Qt::white, QColor(0, 0, 0, int(0.9 * 255)), durationMs);
}

void ToastUtils::showWarning(const QString& text, int durationMs)
{
    if (!hostRef()) return;
    showSnackBar(text, Qt::white, AppTheme::color(AppTheme::scheme().error, 0.9), durationMs);
}

void ToastUtils::showError(const QString& text)
{
    if (AppErrorHandler::isFiltered(text)) {
        qDebug() << "Toast dropped (MCP late-initialisation error):" << text;
        return;
    }
    if (!hostRef()) return;
    showSnackBar(text, Qt::white, AppTheme::color(AppTheme::scheme().error, 0.9), 3000);
}

void ToastUtils::showPersistent(const QString& text, const QString& actionLabel, std::function<void()> action,
                                std::optional<QColor> backgroundColor, std::optional<QColor> fontColor)
{
    QColor bg = backgroundColor.value_or(QColor(Qt::black));
    bg.setAlphaF(0.9f); // the message's own opacity replaces the colour's
    showSnackBar(text, fontColor.value_or(QColor(Qt::white)), bg, 0, actionLabel, std::move(action));
}

void ToastUtils::hideCurrentSnackBar()
{
    if (ToastHost* h = hostRef()) h->hideMessage();
    remembered() = false;
}

void ToastUtils::clearSnackBars()
{
    if (ToastHost* h = hostRef()) h->hideMessage();
    remembered() = false;
}

void ToastUtils::setHost(ToastHost* host) { hostRef() = host; }
ToastHost* ToastUtils::host() { return hostRef(); }
bool ToastUtils::isShowing() { return hostRef() && hostRef()->isShowing(); }
QString ToastUtils::currentText() { return isShowing() ? hostRef()->text() : QString(); }
