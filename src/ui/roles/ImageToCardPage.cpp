#include "ui/roles/ImageToCardPage.h"
#include "core/util/UntrustedImage.h"

#include "core/ai/AIServiceFactory.h"
#include "core/common/AppPaths.h"
#include "core/common/CappedBody.h"
#include "core/common/Clock.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/MarkdownUtils.h"
#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/PictureType.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleConfig.h"
#include "core/roles/RoleList.h"
#include "core/roles/RoleModelCall.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleListPage.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr qint64 kMaxPictureBytes = 20 * 1024 * 1024;
const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36";

bool isWebAddress(const QString& s)
{
    const QUrl u(s);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"));
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setProperty("hint", true);
    l->setStyleSheet(QStringLiteral("font-size: 12px;"));
    return l;
}

QLabel* selectable(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// GET with the browser-like headers, http and https only, capped.
QCoro::Task<QByteArray> download(QString url, QString referer)
{
    if (!isWebAddress(url)) throw KivelError(tx("Only http and https addresses can be fetched", "只能下载 http 或 https 地址"));
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(60000);
    req.setRawHeader("User-Agent", kUserAgent);
    if (!referer.isEmpty()) req.setRawHeader("Referer", ImageToCardPage::refererHeader(referer).toUtf8());
    QNetworkReply* reply = nam.get(req);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64 total) {
        if (got > kMaxPictureBytes || total > kMaxPictureBytes) reply->abort();
    });
    auto wait = CappedBody::finished(reply);
    co_await std::move(wait);
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        throw KivelError(reply->errorString());
    co_return reply->readAll();
}
}

ImageToCardPage::ImageToCardPage(const Args& args, QWidget* parent) : QWidget(parent), a_(args)
{
    setObjectName(QStringLiteral("pageSurface"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    auto* back = new QToolButton(this);
    back->setText(QStringLiteral("←"));
    Navigator::markBackControl(back);
    connect(back, &QToolButton::clicked, this, &ImageToCardPage::closePage);
    auto* title = new QLabel(tx("Image preview", "图片预览"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(16, 8, 16, 16);
    v->setSpacing(8);
    picture_ = new QLabel(body);
    picture_->setFixedHeight(200);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setStyleSheet(QStringLiteral("border: 1px solid rgba(255,255,255,60); border-radius: 8px;"));
    QPixmap pm;
    if (!a_.importedImage.isEmpty()) pm = QPixmap::fromImage(UntrustedImage::decodeFile(a_.importedImage, QSize(600, 198)));
    if (!pm.isNull()) picture_->setPixmap(pm.scaled(600, 198, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else if (!a_.imageUrl.isEmpty() && a_.importedImage.isEmpty()) {
        picture_->setText(QStringLiteral("◌"));
        QPointer<QLabel> pic(picture_);
        AppErrorHandler::spawn([](QPointer<QLabel> pic, QString url, QString referer) -> QCoro::Task<void> {
            QByteArray bytes;
            try {
                auto d = download(url, referer);
                bytes = co_await std::move(d);
            } catch (const std::exception&) {
            }
            if (!pic) co_return;
            const QPixmap p = QPixmap::fromImage(UntrustedImage::decode(bytes, nullptr, QSize(600, 198)));
            if (!p.isNull()) pic->setPixmap(p.scaled(600, 198, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            else pic->setText(QStringLiteral("⊘\n") + tx("Image load failed", "图片加载失败"));
        }(pic, a_.imageUrl, a_.referer));
    } else {
        picture_->setText(QStringLiteral("⊘\n") + tx("Image load failed", "图片加载失败"));
    }
    v->addWidget(picture_);
    if (!a_.importedImage.isEmpty() && a_.imageUrl.isEmpty()) {
        v->addWidget(caption(tx("Local image path", "本地图片路径"), body));
        v->addWidget(selectable(a_.importedImage, body));
    }
    if (!a_.imageUrl.isEmpty()) {
        v->addWidget(caption(tx("Image URL", "图片URL"), body));
        v->addWidget(selectable(a_.imageUrl, body));
    }
    if (!a_.referer.isEmpty()) {
        v->addWidget(caption(tx("Source URL", "来源网址"), body));
        v->addWidget(selectable(a_.referer, body));
    }
    auto* dl = new QHBoxLayout;
    dl->addWidget(new QLabel(tx("Role description optional", "角色说明（可选）"), body));
    summaryBusy_ = new QLabel(QStringLiteral("◌ ") + tx("Generating the role description...", "正在生成角色说明..."), body);
    dl->addWidget(summaryBusy_);
    dl->addStretch(1);
    v->addLayout(dl);
    description_ = new TextareaWithFullScreen({QString(), QString(), 3}, body);
    v->addWidget(description_);
    create_ = new QPushButton(body);
    create_->setObjectName(QStringLiteral("createRole"));
    connect(create_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(createCharacter()); });
    v->addWidget(create_);
    note_ = new QLabel(tx("To use this feature, configure a vision model in Settings → API Settings (edit a configuration, Vision model)",
                          "请前往「设置」→「API设置」配置视觉模型以使用此功能"), body);
    note_->setAlignment(Qt::AlignHCenter);
    note_->setWordWrap(true);
    v->addWidget(note_);
    v->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    checkVisionModelConfig();
    try {
        customPrompts_ = StorageService().getCustomPrompts();
    } catch (const std::exception& e) {
        qWarning() << "Reading the prompt overrides failed:" << e.what();
        customPrompts_ = Json::object();
    }
    refresh();
    AppErrorHandler::spawn(processImageContext());
}

void ImageToCardPage::refresh()
{
    summaryBusy_->setVisible(summarising_);
    QString hint;
    if (summarising_) hint = tx("Generating the role description from the web page, please wait...", "正在根据网页信息生成角色说明，请稍候...");
    else if (a_.imageContext.isEmpty()) hint = tx("Describe the role: it helps the AI understand it and write its settings...", "请输入对角色的说明，这将帮助AI更好地理解和生成角色设定...");
    else hint = tx("Add to the role's description: it helps the AI understand it and write its settings...", "请输入对角色的额外说明，这将帮助AI更好地理解和生成角色设定...");
    description_->field()->setPlaceholderText(hint);
    create_->setEnabled(visionAvailable_ && !creating_);
    if (creating_) create_->setText(QStringLiteral("◌  ") + tx("Analyzing the picture, please wait...", "正在分析图片，请耐心等待..."));
    else create_->setText(visionAvailable_ ? tx("Create role", "创建角色") : tx("Configure a vision model in Settings → API Settings", "请先在「设置」→「API设置」配置视觉模型"));
    note_->setVisible(!visionAvailable_);
}

QString ImageToCardPage::refererHeader(const QString& referer)
{
    const QUrl u(referer);
    if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty()) return referer;
    return u.scheme() + QStringLiteral("://") + u.host();
}

void ImageToCardPage::checkVisionModelConfig()
{
    try {
        const Json c = RoleModelCall::chooseApiConfig(StorageService().getApiConfigs());
        visionAvailable_ = !c.empty() && !ApiConfigs::text(c, "visionModel").isEmpty();
    } catch (const std::exception& e) {
        qWarning() << "Reading the API configurations failed:" << e.what();
        visionAvailable_ = false;
    }
}

QCoro::Task<void> ImageToCardPage::processImageContext()
{
    if (a_.imageContext.trimmed().isEmpty()) co_return;
    QPointer<ImageToCardPage> self(this);
    summarising_ = true;
    refresh();
    try {
        const Json config = RoleModelCall::chooseApiConfig(StorageService().getApiConfigs());
        if (!config.empty()) {
            auto service = AIServiceFactory::createSummaryService(config);
            const QString prompt = PromptTemplates::evalWithConditions(
                CustomPrompts::expand(customPrompts_, QStringLiteral("imageContextSummaryPrompt")),
                {{QStringLiteral("image_context"), Json(ss(a_.imageContext))}});
            AIChatRequest req;
            QString model = ApiConfigs::text(config, "summaryModel");
            if (model.isEmpty()) model = ApiConfigs::text(config, "chatModel");
            if (model.isEmpty()) model = QStringLiteral("gpt-3.5-turbo");
            req.model = model;
            req.messages.push_back(AIMessage{AIMessageRole::user, prompt, std::nullopt});
            req.extraParams = Json{{"max_tokens", 300}, {"temperature", 0.7}};
            auto call = service->createChatCompletion(req);
            const AIChatResponse reply = co_await std::move(call);
            service->dispose();
            if (self) description_->setText(reply.content.trimmed());
        }
    } catch (const std::exception& e) {
        qWarning() << "The description from the page text failed:" << e.what();
        if (self) description_->setText(tx("Generate role description from web info: ", "根据网页信息：") + a_.imageContext);
    }
    if (!self) co_return;
    summarising_ = false;
    refresh();
}

Json ImageToCardPage::roleFromReply(const Json& reply, const QString& imagePath)
{
    auto field = [&reply](const char* key, const QString& def) {
        if (!reply.contains(key) || reply[key].is_null()) return def;
        return RoleCard::textForm(reply[key]);
    };
    Json role = Json::object();
    role["name"] = ss(field("name", tx("Unnamed Role", "未命名角色")));
    role["desp"] = ss(field("description", QString()));
    role["personality"] = ss(field("personality", QString()));
    role["scenario"] = ss(field("scenario", QString()));
    role["first_message"] = ss(field("first_mes", QString()));
    role["mes_example"] = ss(field("mes_example", QString()));
    role["imported_image"] = ss(imagePath);
    return role;
}

QCoro::Task<void> ImageToCardPage::createCharacter()
{
    if (creating_) co_return;
    QPointer<ImageToCardPage> self(this);
    creating_ = true;
    refresh();
    Json role;
    bool made = false;
    try {
        const Json config = RoleModelCall::chooseApiConfig(StorageService().getApiConfigs());
        if (config.empty() || ApiConfigs::text(config, "visionModel").isEmpty())
            throw KivelError(tx("No valid vision model config", "未找到有效的视觉模型配置"));
        const Json vision = ApiConfigs::forVision(config);
        QByteArray bytes;
        if (!a_.importedImage.isEmpty()) {
            QFile f(a_.importedImage);
            if (!f.open(QIODevice::ReadOnly)) throw KivelError(f.errorString());
            bytes = f.readAll();
        } else if (!a_.imageUrl.isEmpty()) {
            try {
                auto d = download(a_.imageUrl, a_.referer);
                bytes = co_await std::move(d);
            } catch (const std::exception& e) {
                throw KivelError(tx("Download image failed: ", "下载图片失败: ") + errorText(e));
            }
            if (!self) co_return;
        } else {
            throw KivelError(tx("No available image data", "没有可用的图片数据"));
        }
        PromptCondVars vars;
        const QString userDescription = description_->text().trimmed();
        if (!userDescription.isEmpty()) vars.append({QStringLiteral("user_description"), Json(ss(userDescription))});
        const QString prompt = PromptTemplates::evalWithConditions(
            CustomPrompts::expand(customPrompts_, QStringLiteral("imageToCharacterPrompt")), vars);
        QString imagePath = a_.importedImage;
        if (!a_.imageUrl.isEmpty()) {
            imagePath = QDir(AppPaths::tempDir()).filePath(QStringLiteral("temp_character_%1.jpg").arg(Clock::nowMs()));
            QFile f(imagePath);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) throw KivelError(f.errorString());
        }
        auto service = AIServiceFactory::createChatService(vision);
        AIChatRequest req;
        QString model = ApiConfigs::text(vision, "chatModel");
        if (model.isEmpty()) model = ApiConfigs::text(vision, "visionModel");
        if (model.isEmpty()) model = QStringLiteral("gpt-4o");
        req.model = model;
        // The picture is labelled with the type its bytes show.
        req.messages.push_back(AIMessage{AIMessageRole::user, prompt, QStringList{PictureType::dataUrl(bytes)}});
        req.extraParams = Json{{"max_tokens", 1000}};
        auto call = service->createChatCompletion(req);
        const AIChatResponse reply = co_await std::move(call);
        service->dispose();
        if (!self) co_return;
        Json parsed;
        try {
            parsed = JsonInput::parse(ss(MarkdownUtils::cleanCodeBlocks(reply.content.trimmed())));
        } catch (const std::exception& e) {
            throw KivelError(QString::fromUtf8(e.what()));
        }
        if (!parsed.is_object()) throw KivelError(tx("The reply is not a JSON object", "返回内容不是JSON对象"));
        role = roleFromReply(parsed, imagePath);
        made = true;
    } catch (const std::exception& e) {
        qWarning() << "Creating a role from a picture failed:" << e.what();
        if (self) {
            QString text = errorText(e);
            text.remove(QStringLiteral("Exception: "));
            ToastUtils::showError(tx("Create role failed: ", "创建角色失败: ") + text);
        }
    }
    if (!self) co_return;
    if (made) {
        auto open = RoleConfigDialog::open(this, role, [self](const Json& r) { if (self) self->saveRole(r); });
        co_await std::move(open);
        if (!self) co_return;
    }
    creating_ = false;
    refresh();
}

void ImageToCardPage::saveRole(const Json& role)
{
    try {
        StorageService storage;
        storage.updateRoleConfigs([&](Json& roles) {
            RoleList::saveByNameAppending(roles, role);
            return true;
        });
        ToastUtils::showInfo(tx("Create role success", "创建角色成功"));
        RoleListPage::refreshTabStatic();
        QPointer<ImageToCardPage> self(this);
        // The editor closes itself right after handing the role over; this page follows.
        QTimer::singleShot(0, this, [self] { if (self) self->closePage(); });
    } catch (const std::exception& e) {
        qWarning() << "Saving the role failed:" << e.what();
        ToastUtils::showError(tx("Save role failed: ", "保存角色失败: ") + errorText(e));
    }
}

void ImageToCardPage::closePage()
{
    if (Navigator* n = Navigator::of(this)) n->popRoute(this, QVariant());
}
