/*
 * Fills a popup card with the consent text, two answer buttons and a logo. The buttons close the
 * dialog with true or false, and the code that opened it acts on that value. The policy link
 * closes nothing: a mouse click and a key press both end in `privacyLinkActivated`, and whoever
 * listens opens the policy page. The texts are bound as functions, so they follow a change of
 * language while the dialog is open.
 */
#include "ui/shell/PrivacyConsentDialog.h"
#include "ui/framework/PictureFile.h"

#include "core/common/AppPaths.h"
#include "core/l10n/Tx.h"
#include "ui/framework/ViewBinding.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Enter or Space on the focused link follows it, as on a button: the label itself follows
// only a link it was moved onto inside it, which Tab into the label does not do.
class FollowOnEnter : public QObject {
public:
    // The link is the parent, so the filter lives exactly as long as the label it watches and
    // needs no other owner.
    FollowOnEnter(QLabel* link, std::function<void()> follow) : QObject(link), follow_(std::move(follow))
    {
        link->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Returning false lets the event go on to the label, so Tab and the mouse keep working;
        // true swallows the key, so the label does not handle it as well.
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
        follow_();
        return true;
    }

private:
    std::function<void()> follow_;
};
}

PrivacyConsentDialog::PrivacyConsentDialog(QWidget* parent) : PopupDialog(QString(), false, parent)
{
    card()->setObjectName(QStringLiteral("consentCard"));
    // The object name limits the background and border to the card itself; without it the frame
    // would also be drawn around the widgets inside.
    card()->setStyleSheet(QStringLiteral(
        "#consentCard { background: rgba(0,0,0,0.92); border: 1px solid rgba(255,255,255,0.14); border-radius: 16px; }"
        "#consentCard QLabel { color: white; background: transparent; }"));
    setTitle(QStringLiteral(" "));
    ViewBinding::text(titleLabel(), [] { return tx("Welcome to Kivel", "欢迎使用Kivel"); });
    titleLabel()->setAlignment(Qt::AlignCenter);
    titleLabel()->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600; color: white;"));

    auto* scroll = new QScrollArea(card());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The texts wrap to the width of the card, so they only ever need to scroll up and down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* texts = new QWidget;
    texts->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* v = new QVBoxLayout(texts);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    // Returns the label so that the link can be set up further. It captures local variables by
    // reference and must not be kept beyond the constructor.
    auto add = [&](std::function<QString()> text, const QString& css) {
        auto* l = new QLabel(texts);
        l->setWordWrap(true);
        l->setStyleSheet(css);
        ViewBinding::text(l, std::move(text));
        v->addWidget(l);
        return l;
    };
    const QString bodyCss = QStringLiteral("font-size: 14px; color: rgba(255,255,255,0.85);");
    const QString heading = QStringLiteral("font-size: 15px; font-weight: 600; color: white;");
    add([] { return tx("In order to use Kivel normally, you need to agree to the following permissions and privacy policy.",
                       "为了能正常使用Kivel，您需要同意以下权限和隐私政策。"); }, bodyCss);
    add([] { return tx("Application permission description", "应用权限说明"); }, heading);
    add([] { return tx("Privacy Policy", "隐私政策"); }, heading);
    // Only the translated name is escaped, as the markup around it has to stay markup.
    QLabel* link = add([] {
        return QStringLiteral("<a href=\"privacy\" style=\"color:#64B5F6; text-decoration:none;\">%1</a>")
            .arg(tx("《Kivel Privacy Policy》", "《Kivel 隐私政策》").toHtmlEscaped());
    }, bodyCss);
    link->setObjectName(QStringLiteral("privacyLink"));
    link->setTextFormat(Qt::RichText);
    // Tab reaches the link and Enter follows it, as a click does.
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setCursor(Qt::PointingHandCursor);
    // A label does not open links itself by default; it only reports them, so the `privacy` target
    // is never loaded as an address.
    connect(link, &QLabel::linkActivated, this, [this] { Q_EMIT privacyLinkActivated(); });
    new FollowOnEnter(link, [this] { Q_EMIT privacyLinkActivated(); });
    add([] { return tx("By clicking 'Agree', you agree to the 'Kivel Privacy Policy' and the above content.",
                       "点击同意即视为您已阅读并同意《Kivel 隐私政策》及上述内容。"); }, bodyCss);
    v->addStretch(1);
    // The scroll area takes ownership of `texts`, which was made without a parent.
    scroll->setWidget(texts);
    // The buttons and the logo are added outside the scroll area, so they stay in view however
    // long the text is; the stretch gives the text the spare height.
    body()->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* disagree = new QPushButton(card());
    disagree->setObjectName(QStringLiteral("disagreeButton"));
    disagree->setStyleSheet(QStringLiteral("QPushButton { background: #424242; color: white; border: none; border-radius: 20px; padding: 9px; min-height: 22px; font-weight: 600; }"));
    ViewBinding::text(disagree, [] { return tx("Disagree", "不同意"); });
    auto* agree = new QPushButton(card());
    agree->setObjectName(QStringLiteral("agreeButton"));
    agree->setStyleSheet(QStringLiteral("QPushButton { background: white; color: black; border: none; border-radius: 20px; padding: 9px; min-height: 22px; font-weight: 600; }"));
    ViewBinding::text(agree, [] { return tx("Agree", "同意"); });
    row->addWidget(disagree, 1);
    row->addWidget(agree, 1);
    body()->addLayout(row);
    connect(disagree, &QPushButton::clicked, this, [this] { closeWith(false); });
    connect(agree, &QPushButton::clicked, this, [this] { closeWith(true); });

    auto* logo = new QLabel(card());
    const QPixmap pm = QPixmap::fromImage(PictureFile::read(AppPaths::asset(QStringLiteral("logo.white.png")), "png"));
    // The height follows the width: a picture of 480 x 120 becomes 120 x 30.
    if (!pm.isNull()) logo->setPixmap(pm.scaledToWidth(120, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    body()->addWidget(logo);
}
