/*
 * Builds the About, Acknowledgements and Privacy Policy pages. Each constructor asks
 * SettingsPageFrame::wrap for a body and fills it; the first two lay their content over the
 * animated gradient and darken the page bar, while the policy page is a plain scrolling text. The
 * About page shows a version line at once and refreshes it from packageInfoSource() on the next
 * event loop turn. The acknowledgement cards come from Acknowledgement::rows(), and a press on a
 * licence chip leads to showLicenseDialog(), which reads the matching text file.
 */
#include "ui/settings/AboutPage.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "ui/framework/Navigator.h"
#include "ui/settings/AnimatedGradientBackground.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/WidgetToasts.h"
#include "ui/widgets/LineIcons.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Looks the bar up by object name, so it has to run after SettingsPageFrame::wrap has built the
// frame. With no such child the page simply keeps its normal look.
void styleBar(QWidget* page)
{
    if (QWidget* bar = page->findChild<QWidget*>(QStringLiteral("pageBar"))) {
        // Lets the style sheet background be painted even if the bar is a subclass of QWidget,
        // which would otherwise ignore it.
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("#pageBar{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 black,stop:1 transparent);}"
                                          "QLabel,QToolButton{color:white;}"));
    }
}
}

std::function<PackageVersion()>& AboutPage::packageInfoSource()
{
    // Being local to the function, the default source is created at the first call. Callers get a
    // reference, so assigning to it replaces the source for pages that read it afterwards.
    static std::function<PackageVersion()> fn = [] {
        return PackageVersion{Platform::package().version(), Platform::package().buildNumber()};
    };
    return fn;
}

std::function<void(QWidget*)>& AboutPage::openAcknowledgements()
{
    // Starts out empty, so a caller has to test it before calling; the About page falls back to
    // the Navigator.
    static std::function<void(QWidget*)> fn;
    return fn;
}

AboutPage::AboutPage(QWidget* parent) : QWidget(parent)
{
    auto* body = SettingsPageFrame::wrap(this, tx("About", "关于"));
    styleBar(this);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    auto* upper = new QVBoxLayout;
    upper->addStretch();
    auto* name = new QLabel(QStringLiteral("Kivel"), content);
    QFont nf = name->font();
    // Scales from the label's inherited size, so 9 points become 27.
    nf.setPointSizeF(nf.pointSizeF() * 3);
    nf.setBold(true);
    name->setFont(nf);
    upper->addWidget(name, 0, Qt::AlignHCenter);
    upper->addWidget(new QLabel(tx("Characters worth talking to", "值得倾谈的角色"), content), 0, Qt::AlignHCenter);
    auto* subtitle = new QLabel(tx("Conversations with AI characters on your desktop", "在桌面上与 AI 角色对话"), content);
    subtitle->setStyleSheet(QStringLiteral("color:rgba(255,255,255,128);"));
    upper->addWidget(subtitle, 0, Qt::AlignHCenter);
    upper->addStretch();
    auto* lower = new QVBoxLayout;
    lower->addStretch();
    version_ = new QLabel(content);
    version_->setObjectName(QStringLiteral("version"));
    lower->addWidget(version_, 0, Qt::AlignHCenter);
    auto* thanks = new QPushButton(tx("Acknowledgements", "致谢"), content);
    thanks->setIcon(LineIcons::icon(QStringLiteral("heart"), QColor(0xE5, 0x39, 0x35), 16));
    thanks->setObjectName(QStringLiteral("acknowledgements"));
    thanks->setStyleSheet(QStringLiteral("QPushButton{background:rgba(0,0,0,120);color:white;border:1px solid rgba(255,255,255,80);"
                                         "border-radius:16px;padding:6px 16px;}"));
    lower->addWidget(thanks, 0, Qt::AlignHCenter);
    lower->addStretch();
    // Equal stretch factors share the height between name and version halves; the stretches inside
    // them centre the first group and push the second towards the middle of its half.
    col->addLayout(upper, 1);
    col->addLayout(lower, 1);
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    // The background makes content its own child and sizes it, so content needs no place in
    // bodyCol itself.
    bodyCol->addWidget(new AnimatedGradientBackground(content, body));
    connect(thanks, &QPushButton::clicked, this, [this] {
        // An installed opener wins over the Navigator. With neither of them the press does
        // nothing.
        if (openAcknowledgements()) {
            openAcknowledgements()(this);
        } else if (Navigator* nav = Navigator::of(this)) {
            auto t = nav->push([] { return new AcknowledgementsPage; });
            Q_UNUSED(t);
        }
    });
    // info_ is still empty here, so the line first reads "Version  ()" until the deferred read
    // fills it.
    version_->setText(versionLine());
    QPointer<AboutPage> self(this);
    // A zero timer fires once control is back in the event loop, so the constructor does not wait
    // for the package information.
    QTimer::singleShot(0, this, [self] { if (self) self->initPackageInfo(); });
}

// A failing source is logged and leaves info_ empty, so the page stays usable and shows the line
// without numbers. Only errors derived from std::exception are caught here.
void AboutPage::initPackageInfo()
{
    try {
        info_ = packageInfoSource()();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Failed to get package info: " + errorText(e);
        info_.reset();
    }
    version_->setText(versionLine());
}

// Puts the build number in brackets: version "1.4.0" and build "27" give "Version 1.4.0 (27)".
// Without info_ both parts are empty and the frame of the line remains.
QString AboutPage::versionLine() const
{
    return tx("Version", "版本") + QLatin1Char(' ') + (info_ ? info_->version : QString()) + QStringLiteral(" (")
        + (info_ ? info_->buildNumber : QString()) + QLatin1Char(')');
}

QString Acknowledgement::label(LicenseType t)
{
    // There is no default branch, which lets a compiler warn when a new enumerator has no label.
    // The empty string below is reached only by a value outside the enumeration.
    switch (t) {
    case LicenseType::mit: return QStringLiteral("MIT");
    case LicenseType::bsd3Clause: return QStringLiteral("BSD-3-Clause");
    case LicenseType::apache2: return QStringLiteral("Apache-2.0");
    case LicenseType::lgpl3: return QStringLiteral("LGPL-3.0");
    case LicenseType::lgpl21: return QStringLiteral("LGPL-2.1");
    case LicenseType::publicDomain: return QStringLiteral("Public Domain");
    }
    return QString();
}

// Derives the file name from the label, so changing a label also changes the file that is looked
// for: bsd3Clause gives "licenses/BSD-3-Clause.txt". Public domain is the exception, because its
// label holds a space where the file name has a hyphen.
QString Acknowledgement::assetPath(LicenseType t)
{
    const QString file = t == LicenseType::publicDomain ? QStringLiteral("Public-Domain") : label(t);
    return QStringLiteral("licenses/") + file + QStringLiteral(".txt");
}

QString Acknowledgement::typeText(LicenseType t)
{
    // Indexed by the enumerator's value, so the names must keep the order of the LicenseType
    // declaration; a new member needs an entry at the same position here and in chipColor().
    static const char* names[] = {"mit", "bsd3Clause", "apache2", "lgpl3", "lgpl21", "publicDomain"};
    return QStringLiteral("LicenseType.") + QString::fromLatin1(names[int(t)]);
}

QColor Acknowledgement::chipColor(LicenseType t)
{
    // By declaration order: green, blue, blue, orange, purple, then teal.
    static const QRgb colours[] = {0x4CAF50, 0x2196F3, 0x2196F3, 0xFF9800, 0x9C27B0, 0x009688};
    // fromRgb ignores the alpha byte, which these values leave at zero, and yields an opaque
    // colour. The alpha is then lowered to 0.7 so that the background shows through the chip.
    QColor c = QColor::fromRgb(colours[int(t)]);
    c.setAlphaF(0.7f);
    return c;
}

// The page lists the components in this order. Fields follow the struct's declaration: name,
// description, licence. The descriptions do not go through tx, so they read the same in both
// languages.
QList<Acknowledgement> Acknowledgement::rows()
{
    using L = LicenseType;
    return {
        {"Qt 6", "Cross-platform application framework: widgets, networking, web engine, multimedia", L::lgpl3},
        {"QCoro", "C++20 coroutine support for Qt", L::mit},
        {"SQLite", "Embedded SQL database engine with full-text search", L::publicDomain},
        {"libzip", "Library for reading and writing zip archives", L::bsd3Clause},
        {"OpenSSL", "Cryptography and TLS toolkit", L::apache2},
        {"QtKeychain", "Platform-independent access to the system's secure key store", L::bsd3Clause},
        {"libqrencode", "QR code encoding library", L::lgpl21},
        {"gumbo", "HTML5 parsing library in C", L::apache2},
        {"nlohmann/json", "JSON for modern C++", L::mit},
        {"cpp-httplib", "Header-only HTTP server and client (used by the tests)", L::mit},
        {"GoogleTest", "C++ testing and mocking framework", L::bsd3Clause},
        {"Google Benchmark", "Microbenchmark support library", L::apache2},
        {"tiktoken", "BPE token ranks (cl100k_base) for counting tokens", L::mit},
        {"Silero VAD", "Voice activity detection model", L::mit},
        {"ONNX Runtime", "Cross-platform inference engine for machine-learning models", L::mit},
        {"jieba", "Chinese word segmentation dictionary", L::mit},
    };
}

AcknowledgementsPage::AcknowledgementsPage(QWidget* parent) : QWidget(parent)
{
    auto* body = SettingsPageFrame::wrap(this, tx("Acknowledgements", "致谢"));
    styleBar(this);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    auto* intro = new QLabel(tx("Thanks to the following open source projects", "感谢以下开源项目"), content);
    intro->setStyleSheet(QStringLiteral("color:rgba(255,255,255,204);"));
    col->addWidget(intro, 0, Qt::AlignHCenter);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The selector reaches both the viewport and the list widget inside it; if either kept its own
    // fill, the gradient would be hidden behind the cards.
    scroll->setStyleSheet(QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
    auto* list = new QWidget;
    auto* listCol = new QVBoxLayout(list);
    for (const Acknowledgement& a : Acknowledgement::rows()) {
        auto* card = new QWidget(list);
        // The name is shared by the cards, and the style rule is tied to it so that the dark fill
        // does not spread to the labels and the chip inside.
        card->setObjectName(QStringLiteral("ackRow"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("#ackRow{background:rgba(0,0,0,110);border-radius:10px;}"));
        auto* row = new QHBoxLayout(card);
        auto* texts = new QVBoxLayout;
        auto* n = new QLabel(a.name, card);
        n->setStyleSheet(QStringLiteral("color:white;font-weight:bold;"));
        auto* d = new QLabel(a.description, card);
        d->setStyleSheet(QStringLiteral("color:rgba(255,255,255,178);font-size:11px;"));
        d->setWordWrap(true);
        texts->addWidget(n);
        texts->addWidget(d);
        row->addLayout(texts, 1);
        auto* chip = new QPushButton(Acknowledgement::label(a.license), card);
        chip->setObjectName(QStringLiteral("licenseChip"));
        // Records which component a chip belongs to, since its text shows only the licence and
        // several components share one.
        chip->setProperty("component", a.name);
        const QColor c = Acknowledgement::chipColor(a.license);
        // The alpha goes in as an integer from 0 to 255, where 0.7 becomes 179. An MIT chip
        // therefore gets rgba(76,175,80,179).
        chip->setStyleSheet(QStringLiteral("QPushButton{background:rgba(%1,%2,%3,%4);color:white;border-radius:10px;padding:3px 10px;}")
                                .arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
        // The loop variable refers to an element of a temporary list that is gone once the loop
        // ends, so the handler captures copies.
        const QString name = a.name;
        const auto lic = a.license;
        connect(chip, &QPushButton::clicked, this, [this, name, lic] { showLicenseDialog(name, lic); });
        row->addWidget(chip);
        listCol->addWidget(card);
    }
    listCol->addStretch();
    scroll->setWidget(list);
    col->addWidget(scroll, 1);
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    bodyCol->addWidget(new AnimatedGradientBackground(content, body));
}

// The path is worked out at once, but reading and showing wait for the next event loop turn. The
// name serves only the title; the licence alone decides which file is read.
void AcknowledgementsPage::showLicenseDialog(const QString& name, Acknowledgement::LicenseType license)
{
    QPointer<AcknowledgementsPage> self(this);
    const QString path = AppPaths::asset(Acknowledgement::assetPath(license));
    // The text is read after this press is handled; a page that has gone by then shows nothing.
    QTimer::singleShot(0, this, [self, name, path] {
        if (!self) return;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            // A missing or unreadable file ends in a toast with the system's reason, and no dialog
            // is created.
            WidgetToasts::error(tx("Error", "错误") + QStringLiteral(": ") + f.errorString());
            return;
        }
        const QString text = QString::fromUtf8(f.readAll());
        // The dialog belongs to the window, not to the page, so it is not destroyed with the page.
        // Closing it frees it through the attribute below.
        auto* dlg = new QDialog(self->window());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        const QString title = name + QLatin1Char(' ') + (UiLanguage::isChinese() ? QString::fromUtf8("许可证") : QStringLiteral("License"));
        dlg->setWindowTitle(title);
        dlg->resize(640, 560);
        auto* col = new QVBoxLayout(dlg);
        auto* t = new QLabel(title, dlg);
        QFont tf = t->font();
        tf.setBold(true);
        t->setFont(tf);
        col->addWidget(t);
        auto* view = new QPlainTextEdit(text, dlg);
        view->setReadOnly(true);
        // Allows the text to be selected and copied with mouse or keyboard although it cannot be
        // edited.
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        view->setFont(mono);
        col->addWidget(view, 1);
        auto* close = new QPushButton(tx("Close", "关闭"), dlg);
        QObject::connect(close, &QPushButton::clicked, dlg, &QDialog::close);
        col->addWidget(close, 0, Qt::AlignRight);
        self->lastDialog_ = dlg;
        // open() shows the dialog modal to its window and returns immediately, whereas exec()
        // would run a nested event loop inside this timer callback.
        dlg->open();
    });
}

PrivacyPolicyPage::PrivacyPolicyPage(QWidget* parent) : QWidget(parent)
{
    auto* body = SettingsPageFrame::wrap(this, tx("Privacy Policy", "隐私政策"));
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 16, 20, 16);
    // Appends one label to the column, so the order of the calls is the order of reading. Sizes
    // scale from the label's own font: at a base of 10 points, kinds 0 to 4 give 15, 12.5, 11, 10
    // and 8.5, and the first three are bold. It captures local variables by reference and must not
    // be kept beyond this constructor.
    auto add = [&](const QString& text, int kind) { // 0 title, 1 section, 2 subsection, 3 body, 4 footer
        auto* l = new QLabel(text, content);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = l->font();
        const double base = f.pointSizeF();
        if (kind <= 2) f.setBold(true);
        if (kind == 0) f.setPointSizeF(base * 1.5);
        if (kind == 1) f.setPointSizeF(base * 1.25);
        if (kind == 2) f.setPointSizeF(base * 1.1);
        if (kind == 4) {
            f.setPointSizeF(base * 0.85);
            l->setProperty("hint", true);
        }
        l->setFont(f);
        col->addWidget(l);
    };
    add(tx("Privacy Policy", "隐私政策"), 0);
    // Paragraphs carry their English and Chinese wording side by side, so a change in meaning has
    // to be made in both.
    add(tx("Welcome to Kivel (\"this application\"). This policy explains how this application collects, uses and protects "
           "your personal information. Please read all of it carefully.",
           "欢迎使用 Kivel（以下简称“本应用”）。本政策说明本应用如何收集、使用和保护您的个人信息。请您仔细阅读全部内容。"), 3);
    add(tx("1. Information Collection and Use", "1. 信息收集与使用"), 1);
    add(tx("1.1 Local data storage", "1.1 本地数据存储"), 2);
    add(tx("This application stores all of its data locally on your device, including your conversation history, personal "
           "settings and preferences, API key information, the roles you create and other application configuration. None of "
           "this data is stored on any server of ours.",
           "本应用的全部数据都保存在您的设备本地，包括对话历史、个人设置与偏好、API 密钥信息、您创建的角色以及其他应用配置。"
           "这些数据不会存储在我们的任何服务器上。"), 3);
    add(tx("1.2 Data transmission", "1.2 数据传输"), 2);
    add(tx("When you talk to an AI provider, the conversation content and your API key are sent to that provider. Transmission "
           "uses HTTPS by default, and only what a function needs is sent.",
           "当您与 AI 服务商对话时，对话内容和您的 API 密钥会发送给该服务商。传输默认使用 HTTPS，且只发送功能所需的信息。"), 3);
    add(tx("2. Services of Other Parties", "2. 第三方服务"), 1);
    add(tx("This application uses the APIs of the AI providers you configure. You must follow their terms of service and privacy "
           "policies; transmission follows each provider's security protocol. The makers of this application are not responsible "
           "for how a provider processes your data, so please choose providers with care.",
           "本应用使用您所配置的 AI 服务商的接口。您须遵守其服务条款与隐私政策，数据传输遵循各服务商的安全协议。"
           "本应用的开发者不对服务商处理数据的方式负责，请谨慎选择服务商。"), 3);
    add(tx("3. Updates of This Policy", "3. 政策更新"), 1);
    add(tx("This policy may be updated at any time. The latest version is published in the application (Settings, then Privacy "
           "Policy) and on https://kivel.app.",
           "本政策可能随时更新。最新版本发布在应用内（设置 → 隐私政策）以及 https://kivel.app 上。"), 3);
    add(tx("4. Contact", "4. 联系我们"), 1);
    add(tx("Questions and suggestions about this policy can be sent to privacy@kivel.app.",
           "如对本政策有任何疑问或建议，请发送邮件至 privacy@kivel.app。"), 3);
    add(tx("Last updated: December 2026 · The Kivel Project", "最后更新：2026年12月 · Kivel 项目"), 4);
    // Takes up the spare height, so a text shorter than the viewport stays at the top instead of
    // being spread out.
    col->addStretch();
    // The layout is complete before the scroll area takes the widget over, as QScrollArea needs it
    // to be for the content to become visible.
    scroll->setWidget(content);
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    bodyCol->addWidget(scroll);
}
