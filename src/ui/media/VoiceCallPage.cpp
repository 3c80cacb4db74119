/*
 * Lays out the call page and keeps it in step with the engine it owns. Button clicks go straight
 * to the engine; its changed signal leads to refresh(), which reads the texts, the call state and
 * the busy flag back and sets the widgets from them, so the page holds no call state of its own.
 * The background is loaded once, blurred again for each new size and painted beneath the child
 * widgets. The ringtone is asked for once, after the first show.
 */
#include "ui/media/VoiceCallPage.h"

#include "core/l10n/Tx.h"
#include "core/store/PathUtils.h"
#include "ui/framework/Navigator.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ImageBlur.h"
#include "ui/widgets/LineIcons.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

// The avatar inside a white ring whose opacity (0.2 to 0.1) and width (8 to 15) pulse, one
// second each way, for as long as the page lives.
class VoiceCallRing : public QWidget {
public:
    VoiceCallRing(const QString& avatar, QWidget* parent) : QWidget(parent)
    {
        constexpr int kDiameter = 160;
        // The 20 pixels on each side leave room for the ring at its widest: 80 of face radius plus
        // 15 of stroke reaches 95, within the half width of 100.
        setFixedSize(kDiameter + 2 * 20, kDiameter + 2 * 20);
        auto* face = new AvatarWidget(avatar, kDiameter, false, true, this);
        // The face's widget is larger than its circle (room for the shadow below it): centre
        // the circle in the ring.
        const int pad = (face->width() - kDiameter) / 2;
        face->move((QWidget::width() - kDiameter) / 2 - pad, (QWidget::height() - kDiameter) / 2 - pad);
        animation_ = new QVariantAnimation(this);
        // Start and end are both 0 with the peak halfway, so the endless loop passes from one
        // round to the next without a jump.
        animation_->setStartValue(0.0);
        animation_->setKeyValueAt(0.5, 1.0);
        animation_->setEndValue(0.0);
        animation_->setDuration(2000);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            phase_ = v.toDouble();
            update();
        });
        animation_->start();
    }
    // Both values follow the same phase: at 0.5 the opacity is 0.15 and the width 11.5, so the
    // ring fades as it widens.
    double opacity() const { return 0.2 - 0.1 * phase_; }
    double ringWidth() const { return 8 + 7 * phase_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c(Qt::white);
        c.setAlphaF(opacity());
        const double w = ringWidth();
        p.setPen(QPen(c, w));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so half the width is added to keep the inner edge at
        // radius 80. At width 15 the path lies at 87.5 and the stroke covers 80 to 95, growing
        // outwards without touching the face.
        const double r = 80 + w / 2;
        p.drawEllipse(QPointF(rect().center()) + QPointF(0.5, 0.5), r, r);
    }

private:
    QVariantAnimation* animation_;
    double phase_ = 0;
};

namespace {
QToolButton* callButton(const char* icon, const QColor& color, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setFixedSize(64, 64);
    b->setIcon(LineIcons::icon(QString::fromLatin1(icon), Qt::white, 32));
    b->setIconSize(QSize(32, 32));
    b->setCursor(Qt::PointingHandCursor);
    // Tab can reach the button, but a click does not move the focus to it.
    b->setFocusPolicy(Qt::TabFocus);
    // A radius of half the fixed 64 pixel side makes the button round. Hover and disabled shades
    // are derived from the one colour, so a caller passes only that.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 32px; background: %1; }"
                                    " QToolButton:hover { background: %2; }"
                                    " QToolButton:disabled { background: %3; }")
                         .arg(color.name(), color.lighter(115).name(), color.darker(160).name()));
    return b;
}

} // namespace

VoiceCallPage::VoiceCallPage(Json chatRecord, Json apiConfig, VoiceCallDeps deps, QWidget* parent) : QWidget(parent)
{
    // paintEvent() covers the whole rectangle itself, which this attribute requires: Qt no longer
    // clears the widget beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The role must be copied out before the next statement moves chatRecord away. A record or
    // role that is not an object gives an empty one, so the lookups below still have an object to
    // read.
    const Json role = chatRecord.is_object() && chatRecord.value("role", Json()).is_object() ? chatRecord["role"] : Json::object();
    engine_ = new VoiceCallEngine(std::move(chatRecord), std::move(apiConfig), std::move(deps), this);

    const QString background = jsonString(role, "background");
    if (!background.isEmpty()) {
        backgroundPath_ = PathUtils::getAbsolutePath(background);
        backgroundSource_ = QImage(backgroundPath_);
        // Set only when a background was named but could not be loaded; a role without one leaves
        // it false, and paintEvent() tells the two cases apart.
        backgroundFailed_ = backgroundSource_.isNull();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(12);
    ring_ = new VoiceCallRing(jsonString(role, "avatar"), this);
    column->addWidget(ring_, 0, Qt::AlignHCenter);

    name_ = new QLabel(engine_->roleName(), this);
    name_->setObjectName(QStringLiteral("voiceCallName"));
    name_->setWordWrap(true);
    name_->setAlignment(Qt::AlignCenter);
    name_->setStyleSheet(QStringLiteral("color: white; font-size: 24px; font-weight: bold; background: transparent;"));
    column->addWidget(name_);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("voiceCallStatus"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignCenter);
    status_->setStyleSheet(QStringLiteral("color: white; font-size: 16px; background: transparent;"));
    column->addWidget(status_);

    // A call that cannot be heard says so once, under the status, for as long as it lasts.
    soundProblem_ = new QLabel(this);
    soundProblem_->setObjectName(QStringLiteral("voiceCallSoundProblem"));
    soundProblem_->setWordWrap(true);
    soundProblem_->setAlignment(Qt::AlignCenter);
    soundProblem_->setTextFormat(Qt::PlainText);
    soundProblem_->setStyleSheet(QStringLiteral("color: #FFCC80; font-size: 14px; background: transparent;"));
    soundProblem_->hide();
    column->addWidget(soundProblem_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area and its contents must be transparent, or they would hide the background the
    // page paints.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    reply_ = new QLabel(scroll);
    reply_->setObjectName(QStringLiteral("voiceCallReply"));
    reply_->setWordWrap(true);
    reply_->setAlignment(Qt::AlignCenter);
    reply_->setTextFormat(Qt::RichText);
    reply_->setStyleSheet(QStringLiteral("color: white; font-size: 16px; background: transparent;"));
    scroll->setWidget(reply_);
    // This is the only stretching item in the column, so it takes the spare height and a long
    // sentence scrolls instead of pushing the buttons off the page.
    column->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    hangUp_ = callButton("call_end", QColor(0xC6, 0x28, 0x28), this);
    interrupt_ = callButton("mic", QColor(0x15, 0x65, 0xC0), this);
    answer_ = callButton("phone", QColor(0x2E, 0x7D, 0x32), this);
    hangUp_->setObjectName(QStringLiteral("voiceCallHangUp"));
    interrupt_->setObjectName(QStringLiteral("voiceCallInterrupt"));
    answer_->setObjectName(QStringLiteral("voiceCallAnswer"));
    hangUp_->setToolTip(tx("Hang up", "挂断"));
    interrupt_->setToolTip(tx("Interrupt", "打断"));
    answer_->setToolTip(tx("Answer", "接听"));
    // Spread evenly: the gap between the buttons goes with the second button, so hang-up
    // alone stands in the middle.
    gap_ = new QWidget(this);
    gap_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // On a page 400 wide the margins leave 352. With two buttons the remaining 224 is split about
    // evenly in three; with the gap hidden, hang-up has 144 on either side.
    row->addStretch(1);
    row->addWidget(hangUp_);
    row->addWidget(gap_, 1);
    row->addWidget(interrupt_);
    row->addWidget(answer_);
    row->addStretch(1);
    column->addLayout(row);

    connect(hangUp_, &QToolButton::clicked, engine_, &VoiceCallEngine::hangup);
    connect(answer_, &QToolButton::clicked, engine_, &VoiceCallEngine::answer);
    connect(interrupt_, &QToolButton::clicked, engine_, &VoiceCallEngine::interrupt);
    connect(engine_, &VoiceCallEngine::changed, this, &VoiceCallPage::refresh);
    connect(engine_, &VoiceCallEngine::errorToast, this, [](const QString& t) { ToastUtils::showError(t); });
    connect(engine_, &VoiceCallEngine::infoToast, this, [](const QString& t) { ToastUtils::showInfo(t); });
    connect(engine_, &VoiceCallEngine::closeRequested, this, [this] { Navigator::leave(this); });

    // The signals are connected first, so whatever open() emits already reaches the page. The
    // refresh() after it fills the widgets even if nothing was emitted.
    engine_->open();
    refresh();
}

// The engine is a child object and is deleted only later, by the base destructor, so it is still
// alive here and the labels that refresh() writes to exist too.
VoiceCallPage::~VoiceCallPage() { engine_->dispose(); }

void VoiceCallPage::refresh()
{
    status_->setText(engine_->statusText());
    status_->setVisible(!engine_->statusText().isEmpty());
    soundProblem_->setText(engine_->soundProblem());
    soundProblem_->setVisible(!engine_->soundProblem().isEmpty());
    // Escaping has to come before the line breaks are inserted, or the tags would be escaped as
    // well: "a<b", newline, "c" becomes "a&lt;b<br>c".
    const QString reply = engine_->currentResponseText();
    // Line height 1.5 needs rich text; the sentence itself is shown as plain text.
    reply_->setText(reply.isEmpty() ? QString()
                                    : QStringLiteral("<div style='line-height:150%;'>") + reply.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
                                          + QStringLiteral("</div>"));
    // The state has one value at a time, so at most one of the two buttons stands beside hang-up,
    // and the gap is visible exactly when one does.
    const CallState s = engine_->state();
    interrupt_->setVisible(s == CallState::answering);
    answer_->setVisible(s == CallState::waiting);
    gap_->setVisible(s == CallState::answering || s == CallState::waiting);
    const bool busy = engine_->isProcessing();
    answer_->setEnabled(!busy);
    interrupt_->setEnabled(!busy);
    // Hanging up stays possible while a step is under way.
    hangUp_->setEnabled(engine_->canHangUp());
}

void VoiceCallPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page hidden and shown again gets another show event; the flag is set before the call is
    // queued, so the ringtone is requested once per page.
    if (rang_) return;
    rang_ = true;
    QPointer<VoiceCallPage> self(this);
    // After the first frame is on screen.
    QMetaObject::invokeMethod(this, [self] {
        if (self) self->engine_->playRingtone();
    }, Qt::QueuedConnection);
}

void VoiceCallPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The blurred picture is made for one exact size and drawn unscaled, so each new size needs a
    // new one.
    prepareBackground();
}

void VoiceCallPage::prepareBackground()
{
    // Without a picture or an area there is nothing to scale.
    if (backgroundSource_.isNull() || width() <= 0 || height() <= 0) return;
    // Cover the page, then blur with sigma 5.
    const QImage scaled = backgroundSource_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Expanding leaves one side too long, and the surplus is cut equally from both ends. A
    // 1000x500 picture on a 400x800 page scales by 1.6 to 1600x800, and the copy starts at x 600,
    // y 0. Working from the source each time keeps repeated resizing from blurring a blur.
    const QImage cropped = scaled.copy((scaled.width() - width()) / 2, (scaled.height() - height()) / 2, width(), height());
    backgroundBlurred_ = ImageBlur::gaussian(cropped, 5);
}

void VoiceCallPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The black base comes first because the layers above it are translucent, and it is all that
    // lies under the gradient when the role has no background.
    p.fillRect(rect(), Qt::black);
    if (!backgroundBlurred_.isNull()) {
        p.drawImage(0, 0, backgroundBlurred_);
        p.fillRect(rect(), QColor(0, 0, 0, int(0.10 * 255)));
    } else if (backgroundFailed_) {
        p.fillRect(rect(), QColor(0, 0, 0, int(0.87 * 255)));
    }
    // The darkening runs from 38% at the top to 87% at the bottom, where the buttons are.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, int(0.38 * 255)));
    g.setColorAt(1, QColor(0, 0, 0, int(0.87 * 255)));
    p.fillRect(rect(), g);
}
