#include "ui/settings/ApiConfigDeck.h"

#include "core/l10n/Tx.h"
#include "core/shell/ApiConfigDeckModel.h"
#include "core/util/ColorContrast.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/SwipeRow.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel* line(const QString& icon, const QString& text, QWidget* parent, QVBoxLayout* col, const char* name)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* i = new QLabel(parent);
    i->setPixmap(LineIcons::pixmap(icon, QColor(255, 255, 255, 170), 16));
    i->setFixedWidth(20);
    row->addWidget(i);
    auto* t = new QLabel(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setText(text);
    t->setToolTip(text);
    t->setTextInteractionFlags(Qt::NoTextInteraction);
    t->setMinimumWidth(10);
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(t, 1);
    col->addLayout(row);
    return t;
}
}

ApiConfigCard::ApiConfigCard(const Json& config, QWidget* parent)
    : QWidget(parent), active_(ApiConfigDeckModel::isActive(config))
{
    setFixedHeight(ApiConfigDeckModel::kCardHeight);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 10, 16, 16);
    col->setSpacing(10);
    auto* top = new QHBoxLayout;
    auto* name = new QLabel(this);
    name->setObjectName(QStringLiteral("name"));
    QFont nf = name->font();
    nf.setBold(true);
    nf.setPointSizeF(nf.pointSizeF() * 1.15);
    name->setFont(nf);
    name->setText(jsonString(config, "name"));
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(name, 1);
    activate_ = new QToolButton(this);
    activate_->setObjectName(QStringLiteral("activate"));
    activate_->setAutoRaise(true);
    activate_->setFixedSize(28, 28);
    // The tick and its disc follow the theme colour.
    ViewBinding::bind(activate_, [this] {
        const ColorScheme& s = AppTheme::scheme();
        if (active_) activate_->setIcon(LineIcons::icon(QStringLiteral("check"), AppTheme::color(s.onPrimary), 18));
        activate_->setStyleSheet(active_ ? QStringLiteral("QToolButton{background:%1;border-radius:14px;}").arg(AppTheme::color(s.primary).name())
                                         : QStringLiteral("QToolButton{border:2px solid %1;border-radius:14px;}").arg(AppTheme::color(s.outline).name()));
    });
    connect(activate_, &QToolButton::clicked, this, [this] { if (onActivate) onActivate(); });
    top->addWidget(activate_);
    col->addLayout(top);
    key_ = line(QStringLiteral("key"), ApiConfigDeckModel::maskedKey(jsonString(config, "apiKey")), this, col, "key");
    line(QStringLiteral("link"), jsonString(config, "apiBaseUrl"), this, col, "baseUrl");
    line(QStringLiteral("chat"), jsonString(config, "chatModel"), this, col, "chatModel");
    const QString embedding = jsonString(config, "embeddingModel");
    if (!embedding.isEmpty()) embedding_ = line(QStringLiteral("embedding"), embedding, this, col, "embeddingModel");
    col->addStretch();
    // Texts that do not fit are cut with an ellipsis.
    for (QLabel* l : findChildren<QLabel*>()) {
        if (l->objectName().isEmpty()) continue;
        l->setProperty("fullText", l->text());
    }
}

QString ApiConfigCard::keyText() const { return key_->text(); }

QLinearGradient ApiConfigCard::background(bool active, const QRect& r)
{
    // Read at every paint, so the cards follow a change of theme: the active card is tinted
    // with the primary colour, the others are the plain containers.
    const ColorScheme& s = AppTheme::scheme();
    const QColor top = AppTheme::color(s.surfaceContainerHigh), bottom = AppTheme::color(s.surfaceContainer);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, active ? ColorContrast::over(AppTheme::color(s.primary, 0.16), top) : top);
    g.setColorAt(1, active ? ColorContrast::over(AppTheme::color(s.primary, 0.07), bottom) : bottom);
    return g;
}

void ApiConfigCard::paintEvent(QPaintEvent*)
{
    for (QLabel* l : findChildren<QLabel*>()) {
        const QString full = l->property("fullText").toString();
        if (full.isEmpty()) continue;
        const QString cut = l->fontMetrics().elidedText(full, Qt::ElideRight, std::max(10, l->width()));
        if (cut != l->text()) l->setText(cut);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, background(active_, rect()));
    const ColorScheme& s = AppTheme::scheme();
    p.setPen(QPen(active_ ? AppTheme::color(s.primary) : AppTheme::color(s.outlineVariant), active_ ? 1.5 : 1));
    p.drawPath(path);
}

ApiConfigDeck::ApiConfigDeck(QWidget* parent) : QWidget(parent)
{
    empty_ = new QLabel(tx("No matching API configurations", "没有匹配的API配置"), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ApiConfigCard* ApiConfigDeck::cardAt(int i) const
{
    if (i < 0 || i >= cards_.size()) return nullptr;
    return qobject_cast<ApiConfigCard*>(cards_[i]->content());
}

QSize ApiConfigDeck::sizeHint() const
{
    return QSize(400, ApiConfigDeckModel::deckHeight(count_, spread_));
}

void ApiConfigDeck::setConfigs(const std::vector<Json>& configs, bool spread, bool animate)
{
    for (SwipeRow* r : cards_) r->deleteLater();
    cards_.clear();
    spread_ = spread;
    count_ = int(configs.size());
    for (int i = 0; i < count_; ++i) {
        auto* card = new ApiConfigCard(configs[size_t(i)]);
        auto* row = new SwipeRow(card, this);
        row->setFixedHeight(ApiConfigDeckModel::kCardHeight);
        card->onActivate = [this, i] { if (onActivate) onActivate(i); };
        row->onTap = [this, i] { if (onTap) onTap(i); };
        row->onEdit = [this, i] { if (onEdit) onEdit(i); };
        row->onDelete = [this, i] { return onDelete ? onDelete(i) : false; };
        row->setGeometry(0, ApiConfigDeckModel::cardTop(i, !spread), width(), ApiConfigDeckModel::kCardHeight);
        row->show(); // later cards are drawn over earlier ones
        cards_.append(row);
    }
    empty_->setVisible(count_ == 0);
    setFixedHeight(ApiConfigDeckModel::deckHeight(count_, spread_));
    updateGeometry();
    layoutCards(animate);
}

void ApiConfigDeck::resizeEvent(QResizeEvent*)
{
    layoutCards(false);
    empty_->setGeometry(0, 0, width(), std::max(height(), 1));
}

void ApiConfigDeck::layoutCards(bool animate)
{
    for (int i = 0; i < cards_.size(); ++i) {
        const QRect target(0, ApiConfigDeckModel::cardTop(i, spread_), width(), ApiConfigDeckModel::kCardHeight);
        if (!animate || !isVisible()) {
            cards_[i]->setGeometry(target);
            continue;
        }
        auto* anim = new QPropertyAnimation(cards_[i], "geometry", cards_[i]);
        anim->setDuration(300);
        anim->setEasingCurve(QEasingCurve::InOutCubic);
        anim->setStartValue(QRect(0, cards_[i]->y(), width(), ApiConfigDeckModel::kCardHeight));
        anim->setEndValue(target);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
}
