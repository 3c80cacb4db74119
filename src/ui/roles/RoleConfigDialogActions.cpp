// The role editor's actions that reach outside the form: pictures, AI avatar, card export and
// the pasted-card import, translation and the AI update.
#include "core/ai/OpenAIClientFactory.h"
#include "core/chat/ChatService.h"
#include "core/common/AppPaths.h"
#include "core/common/CappedBody.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/roles/JsonVariant.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardExport.h"
#include "core/roles/RoleTranslation.h"
#include "core/roles/RoleModelCall.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/roles/CropHelper.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleIcons.h"
#include "ui/shell/ToastUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------- AI avatar

QCoro::Task<std::optional<QString>> RoleConfigDialog::buildPromptDialog()
{
    // With no Navigator above this widget there is nowhere to show the popup, so the caller gets
    // nullopt, the same answer as a cancelled dialog.
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return std::nullopt;
    // The dialog can be closed while the popup waits, so members are touched after the co_await
    // only once this pointer has been checked.
    QPointer<RoleConfigDialog> self(this);
    auto* d = new PopupDialog(tx("Input image generation prompt", "输入图像生成提示词"));
    d->setObjectName(QStringLiteral("avatarPromptDialog"));
    auto* field = new QPlainTextEdit(d);
    field->setObjectName(QStringLiteral("avatarPrompt"));
    field->setPlaceholderText(tx("Please describe the image you want to generate", "请描述你想要生成的头像"));
    // The prompt starts from the role settings as they stand in the form, including text not yet
    // saved.
    field->setPlainText(fieldText(RoleConfig::kDesp));
    // Five text lines plus 16 pixels of room; with a line spacing of 20 that makes 116 pixels.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 5 + 16);
    d->body()->addWidget(field);
    d->addText(tx("Select image size", "选择图像尺寸"));
    auto* sizes = new QWidget(d);
    auto* sl = new QHBoxLayout(sizes);
    sl->setContentsMargins(0, 0, 0, 0);
    auto* square = new QRadioButton(tx("Square", "方版"), sizes);
    auto* tall = new QRadioButton(tx("4:7", "竖版"), sizes);
    square->setObjectName(QStringLiteral("sizeSquare"));
    tall->setObjectName(QStringLiteral("sizeTall"));
    (imageSize_ == QLatin1String("1024x1792") ? tall : square)->setChecked(true);
    sl->addWidget(square);
    sl->addWidget(tall);
    d->body()->addWidget(sizes);
    d->addButton(tx("Cancel", "取消"), false);
    d->addButton(tx("Generate", "生成"), true, PopupDialog::ButtonStyle::filled);
    // The answers live in shared storage because both the closed handler and this coroutine need
    // them, and the popup's widgets cannot be relied on once it has closed.
    auto text = std::make_shared<QString>();
    auto chosenTall = std::make_shared<bool>(false);
    QPointer<QPlainTextEdit> fieldRef(field);
    QPointer<QRadioButton> tallRef(tall);
    // Reads the widgets at the moment of closing, whichever button was used. Whether the values
    // count is decided below from the popup's result.
    QObject::connect(d, &PopupDialog::closed, d, [fieldRef, tallRef, text, chosenTall](const QVariant&) {
        if (fieldRef) *text = fieldRef->toPlainText();
        if (tallRef) *chosenTall = tallRef->isChecked();
    });
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    // Only a valid, true result means Generate. Cancel delivers false, and an invalid result is
    // treated the same way, so imageSize_ changes on confirmation alone.
    if (!self || !v.isValid() || !v.toBool()) co_return std::nullopt;
    // The choice is kept in the member, which both preselects the radio button next time and gives
    // generateAIAvatar the size to request.
    imageSize_ = *chosenTall ? QStringLiteral("1024x1792") : QStringLiteral("1024x1024");
    co_return *text;
}

// Runs the whole chain: ask for a prompt, request a picture, download it to a temporary file and
// hand that to processImportedImage. generatingAvatar_ guards the chain, so each exit that leaves
// the dialog alive has to clear it and refresh the button.
QCoro::Task<void> RoleConfigDialog::generateAIAvatar()
{
    if (generatingAvatar_) co_return;
    QPointer<RoleConfigDialog> self(this);
    generatingAvatar_ = true; // held from here, so a second press during the dialog starts nothing
    refreshGenerateButton();
    auto ask = buildPromptDialog();
    const std::optional<QString> prompt = co_await std::move(ask);
    if (!self) co_return;
    // A confirmed but empty prompt ends like a cancelled one: no request, no message, and the
    // button is released here because the common release at the end is not reached.
    if (!prompt || prompt->isEmpty()) {
        generatingAvatar_ = false;
        refreshGenerateButton();
        co_return;
    }
    try {
        // This is a working copy of the chosen configuration; the key changes below are not
        // written back to storage here.
        Json config = RoleModelCall::chooseApiConfig(StorageService().getApiConfigs());
        const QString model = ApiConfigs::text(config, "imageModel");
        if (config.empty() || model.isEmpty())
            throw KivelError(tx("No valid image model config", "未找到有效的图像模型配置"));
        QString key = ApiConfigs::text(config, "imageApiKey");
        // A separate image key wins, and the general key is the fallback. With imageApiKey empty
        // and apiKey set, the general one is used for the picture; with both empty the request is
        // not made.
        if (key.isEmpty()) key = ApiConfigs::text(config, "apiKey");
        if (key.isEmpty())
            throw KivelError(tx("Please set API key before using", "请先到「设置」→「API设置」处左滑设置卡片填写API密钥"));
        // Both members get the resolved key, so the client works with the same one whichever
        // member it reads.
        config["apiKey"] = ss(key);
        config["imageApiKey"] = ss(key);
        auto client = OpenAIClientFactory::createImageClient(config);
        // imageSize_ was set by buildPromptDialog just before, so the request carries the size
        // picked in that dialog.
        auto gen = client->createImage(*prompt, Json{{"model", ss(model)}, {"size", ss(imageSize_)}});
        const Json image = co_await std::move(gen);
        client->dispose();
        if (!self) co_return;
        const QString url = jsonString(image, "url");
        if (url.isEmpty())
            throw KivelError(tx("Generate image failed by no valid image url", "生成头像失败：未返回有效的图像URL"));
        // Only web addresses can be downloaded below. An answer such as a data: or file: URL has
        // another scheme and ends with the same message as a missing one.
        const QUrl u(url);
        if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))
            throw KivelError(tx("Generate image failed by no valid image url", "生成头像失败：未返回有效的图像URL"));
        // The manager lives in the coroutine's frame and owns the reply, so it has to stay in
        // scope until the bytes have been read.
        QNetworkAccessManager nam;
        QNetworkRequest req(u);
        // The limit is in milliseconds: a transfer that makes no progress for 60 seconds is
        // aborted and shows up as an error on the reply.
        req.setTransferTimeout(60000);
        QNetworkReply* reply = nam.get(req);
        auto wait = CappedBody::finished(reply);
        co_await std::move(wait);
        // Deletion waits for the event loop, so the reply can still be read below as long as
        // nothing suspends before readAll.
        reply->deleteLater();
        if (!self) co_return;
        if (reply->error() != QNetworkReply::NoError) throw KivelError(reply->errorString());
        const QByteArray bytes = reply->readAll();
        // The millisecond stamp keeps successive pictures apart. The .jpg ending is fixed and says
        // nothing about the format, since the bytes are written just as they arrived.
        const QString path =
            QDir(AppPaths::tempDir()).filePath(QStringLiteral("generated_avatar_%1.jpg").arg(Clock::nowMs()));
        QFile f(path);
        // A write that stores fewer bytes than were downloaded counts as a failure too, so a
        // truncated picture never reaches the cropper.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) throw KivelError(f.errorString());
        // Closing flushes the buffered data; the cropper and the copy open the file by its path
        // and must find it complete.
        f.close();
        // One generated picture serves twice: cropped it becomes the avatar, whole it becomes the
        // background. This call reports its own failures, so an exception from the cropping does
        // not end up in the catch below.
        auto imported = processImportedImage(path);
        co_await std::move(imported);
    } catch (const std::exception& e) {
        if (self) {
            const QString text = errorText(e);
            // Compared in lower case, so "Invalid Token" and "invalid token" both lead to the hint
            // about the key rather than the raw message.
            if (text.toLower().contains(QLatin1String("invalid token")))
                ToastUtils::showError(tx("API key invalid, please check if the API key is correct and matches the supplier",
                                         "API密钥无效，请核查API密钥是否正确、是否和供应商匹配"));
            else
                ToastUtils::showError(tx("Generate image failed: ", "生成头像失败: ") + text);
        }
    }
    // Success, failure and a cancelled crop all meet here. The returns inside the try block happen
    // only when the dialog is gone, so they have no button to release.
    if (!self) co_return;
    generatingAvatar_ = false;
    refreshGenerateButton();
}

// ---------------------------------------------------------------- card export

namespace {
// An empty reference stays empty instead of being resolved, so the exporter can tell that no
// picture is set.
QString absolute(const QString& stored) { return stored.isEmpty() ? QString() : PathUtils::getAbsolutePath(stored); }
}

// Exports the form as it is on screen, unsaved edits included, because currentForm reads the
// widgets. It never suspends; the co_return is what makes it a coroutine like the other actions.
QCoro::Task<void> RoleConfigDialog::exportAsJson()
{
    try {
        const QString path = RoleCardExport::exportJson(currentForm());
        Platform::revealer().reveal(path);
        ToastUtils::showFileSaved(tx("Role card exported to: ", "角色卡已导出到: ") + QFileInfo(path).fileName(), path);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Export role card failed: ", "导出角色卡失败: ") + errorText(e));
    }
    co_return;
}

QCoro::Task<void> RoleConfigDialog::exportAsPng()
{
    try {
        // The background picture is resolved from its stored reference; without one the exporter
        // receives an empty path.
        const QString path = RoleCardExport::exportPng(currentForm(), absolute(model_.form.background));
        Platform::revealer().reveal(path);
        ToastUtils::showFileSaved(tx("PNG role card exported successfully: ", "PNG 角色卡片导出成功: ") + QFileInfo(path).fileName(), path);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to export PNG role card: ", "导出 PNG 角色卡片失败: ") + errorText(e));
    }
    co_return;
}

// Writes the card into a PNG made from the avatar. Unlike the two exports above it lets the user
// choose the target, and it needs an avatar to work with.
QCoro::Task<void> RoleConfigDialog::exportAvatarAsPng()
{
    if (model_.form.avatar.isEmpty()) {
        ToastUtils::showWarning(tx("Please select avatar image first", "请先选择头像图片"));
        co_return;
    }
    try {
        const RoleForm form = currentForm();
        // The card is built before the save dialog opens, so a picture that cannot be used is
        // reported before the user has chosen a name.
        const QByteArray png = RoleCardExport::avatarPngCard(absolute(model_.form.avatar), RoleCard::fromForm(form));
        const QString suggested = RoleCardExport::avatarFileName(form.name, Clock::nowMs());
        const auto chosen = Platform::picker().pickSaveFile(tx("Export Avatar", "导出头像"), suggested);
        // Cancelling the save dialog is no error: nothing is written and no message appears.
        if (!chosen) co_return;
        RoleCardExport::writeFile(*chosen, png);
        Platform::revealer().reveal(*chosen);
        // The name the user gave in the save dialog, not the one suggested.
        ToastUtils::showFileSaved(tx("Avatar role card exported successfully: ", "头像角色卡片导出成功: ") + QFileInfo(*chosen).fileName(),
                                  *chosen);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to export avatar role card: ", "导出头像角色卡片失败: ") + errorText(e));
    }
}

// ---------------------------------------------------------------- pasted card

bool RoleConfigDialog::importPastedCard(const QString& text)
{
    // Parsing reports problems through the returned update rather than a bare failure, so the
    // members read successfully can still be applied.
    const RoleFormUpdate u = RoleCard::parsePasted(text);
    // Fields set before a failing member keep their new text.
    RoleForm f = currentForm();
    // The update is laid over the current form, so typed text that the card does not replace
    // survives loadFormIntoWidgets, which overwrites the widgets from the model.
    u.applyTo(f);
    model_.form = f;
    loadFormIntoWidgets();
    if (!u.ok()) {
        ToastUtils::showError(u.error);
        return false;
    }
    // Many card members belong to the advanced section, so it is opened to show what came in.
    // Setting the flag alone changes nothing on screen; refreshSections applies it.
    advancedOpen_ = true;
    refreshSections();
    ToastUtils::showInfo(tx("Role card import success", "角色卡导入成功"));
    return true;
}

// Builds the import popup without showing it; that is left to the caller. A chosen file and the
// clipboard both just fill the text box, so there is a single way into the form: the Import button
// and importPastedCard.
PopupDialog* RoleConfigDialog::buildImportDialog()
{
    auto* d = new PopupDialog(tx("Import role card", "导入角色卡"));
    d->setObjectName(QStringLiteral("cardImportDialog"));
    // The card may take 80 percent of the window's width, for example 800 pixels of 1000.
    if (QWidget* w = window()) d->setMaximumCardWidth(int(w->width() * 0.8));
    auto* pick = new QPushButton(RoleIcons::icon(QStringLiteral("upload")), tx("Select File", "选择文件"), d);
    pick->setObjectName(QStringLiteral("importSelectFile"));
    d->body()->addWidget(pick);
    d->addText(tx("Or paste role card JSON data:", "或粘贴角色卡JSON数据:"));
    auto* row = new QWidget(d);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* field = new QPlainTextEdit(row);
    field->setObjectName(QStringLiteral("importJson"));
    field->setPlaceholderText(tx("Paste JSON data...", "粘贴JSON数据..."));
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 10 + 16);
    auto* buttons = new QVBoxLayout;
    auto* paste = new QToolButton(row);
    paste->setIcon(RoleIcons::icon(QStringLiteral("paste")));
    paste->setToolTip(tx("Paste", "粘贴"));
    auto* clear = new QToolButton(row);
    clear->setIcon(RoleIcons::icon(QStringLiteral("close")));
    clear->setToolTip(tx("Clear", "清空"));
    buttons->addWidget(paste);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    rl->addWidget(field, 1);
    rl->addLayout(buttons);
    d->body()->addWidget(row);
    // The text box is the context object of this connection and the next two, so they end with it
    // and the captured raw pointer cannot outlive its target.
    QObject::connect(pick, &QPushButton::clicked, field, [field] {
        const auto chosen = Platform::picker().pickFile(tx("Select File", "选择文件"), {QStringLiteral("JSON (*.json)")});
        if (!chosen) return;
        QFile f(*chosen);
        if (!f.open(QIODevice::ReadOnly)) {
            ToastUtils::showError(tx("Read file failed: ", "读取文件失败: ") + f.errorString());
            return;
        }
        // The file replaces the box's content but is not parsed yet, so the user can look at it or
        // edit it before importing.
        field->setPlainText(QString::fromUtf8(f.readAll()));
    });
    QObject::connect(paste, &QToolButton::clicked, field, [field] {
        const QString t = QApplication::clipboard()->text();
        // An empty clipboard, or one without text, leaves what is already in the box.
        if (!t.isNull() && !t.isEmpty()) field->setPlainText(t);
    });
    QObject::connect(clear, &QToolButton::clicked, field, [field] { field->clear(); });
    d->addButton(tx("Cancel", "取消"), false);
    // "Import" closes the dialog only when the card went in.
    QPushButton* import = d->addButton(tx("Import", "导入"), true, PopupDialog::ButtonStyle::filled);
    import->setObjectName(QStringLiteral("importConfirm"));
    // Removes the links from this button to the popup, so that a click no longer closes it by
    // itself. It has to come before the connect below, which also uses the popup as receiver and
    // would otherwise be removed with them.
    QObject::disconnect(import, &QPushButton::clicked, d, nullptr);
    QPointer<RoleConfigDialog> self(this);
    QPointer<PopupDialog> dref(d);
    QObject::connect(import, &QPushButton::clicked, d, [self, dref, field] {
        if (!self || !dref) return;
        // After a failed import the popup stays open with its text, so the user can correct the
        // JSON and try again.
        if (self->importPastedCard(field->toPlainText())) dref->closeWith(true);
    });
    return d;
}

// ---------------------------------------------------------------- translation

QCoro::Task<void> RoleConfigDialog::handleTranslate()
{
    // Asks for a language, then lets RoleTranslation::run work through the form by means of hooks.
    // The user can go on using or close the dialog meanwhile, so the hooks check this pointer
    // before touching it.
    QPointer<RoleConfigDialog> self(this);
    const QString initialLanguage = UiLanguage::isChinese() ? QStringLiteral("中文") : QStringLiteral("English");
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Select language to translate", "选择要翻译为的语言"));
    d->setObjectName(QStringLiteral("translateDialog"));
    d->addText(tx("Target language", "目标语言"));
    QPointer<QLineEdit> field = d->addField(tx("Please enter target language", "请输入目标语言"), initialLanguage);
    d->addButton(tx("Cancel", "取消"), false);
    d->addButton(tx("Confirm", "确定"), true, PopupDialog::ButtonStyle::filled);
    auto language = std::make_shared<QString>();
    // The language is saved as the popup closes, because the field may be gone when the coroutine
    // resumes.
    QObject::connect(d, &PopupDialog::closed, d, [field, language](const QVariant&) { if (field) *language = field->text(); });
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    if (!self || !v.isValid() || !v.toBool()) co_return;

    // Shared between the Cancel action of the notice and the keepGoing hook: clearing it asks the
    // run to stop.
    auto translating = std::make_shared<bool>(true);
    Json config = Json::object();
    Json custom = Json::object();
    try {
        StorageService storage;
        config = RoleTranslation::chooseApiConfig(storage.getApiConfigs());
        custom = storage.getCustomPrompts();
    } catch (const std::exception& e) {
        // A read failure does not stop the translation. Whatever was not read stays an empty
        // object; if only the custom prompts fail, the chosen configuration is still used.
        qWarning() << "Reading the configurations for translation failed:" << e.what();
    }
    const QString prompt = RoleTranslation::systemPrompt(*language, custom);
    ToastUtils::showPersistent(tx("Translating please wait", "正在翻译中，请耐心等待，请不要离开本页面..."),
                               tx("Cancel translation", "取消翻译"), [translating] { *translating = false; });

    RoleTranslation::Hooks hooks;
    // Reading and writing go through the live widgets, so a translation starts from unsaved text
    // and its result appears in the form. Once the dialog is gone, reads give an empty string and
    // writes do nothing.
    hooks.readField = [self](const QString& key) { return self ? self->fieldText(key) : QString(); };
    hooks.writeField = [self](const QString& key, const QString& text) {
        if (self) self->setFieldText(key, text);
    };
    // The run should end for either of two reasons: the user pressed Cancel, or the dialog no
    // longer exists.
    hooks.keepGoing = [self, translating] { return self && *translating; };
    hooks.onFailure = [](const QString& message) { ToastUtils::showError(message); };
    // The parameters are taken by value so that they live in the coroutine's frame across the
    // wait; references could outlive the caller's objects.
    hooks.send = [](Json cfg, Json messages) -> QCoro::Task<QString> {
        // A long field must come back whole: a cut-off translation would replace it.
        auto call = ChatService::sendMessage(cfg, messages, ChatCallOptions::uncapped());
        co_return co_await std::move(call);
    };
    auto run = RoleTranslation::run(config, prompt, hooks);
    const RoleTranslation::Outcome outcome = co_await std::move(run);
    if (!self) co_return;
    // The progress notice is persistent, so it is taken down before the closing message is shown.
    ToastUtils::hideCurrentSnackBar();
    // A cancelled run closes with a plain notice even when some items failed before; the error
    // style is kept for a run that was not cancelled and has failures.
    if (outcome.cancelled || outcome.failedItems.isEmpty()) ToastUtils::showInfo(outcome.closingMessage());
    else ToastUtils::showError(outcome.closingMessage());
}

// ---------------------------------------------------------------- AI update

Json RoleConfigDialog::aiUpdateHandOff() { return RoleCard::handOffMap(currentForm()); }

// Takes over what the AI update page returned. A result that is not a map, such as the invalid
// value of a page left without an answer, changes nothing. In contrast to importPastedCard, an
// update with an error is rejected whole.
void RoleConfigDialog::applyAIUpdateResult(const QVariant& result)
{
    if (!JsonVariant::isMap(result)) return;
    const RoleFormUpdate u = RoleCard::fromAiResult(JsonVariant::unwrap(result));
    if (!u.ok()) {
        ToastUtils::showError(u.error);
        return;
    }
    // The form is read again here, so members the update leaves out keep the widgets' present
    // text.
    RoleForm f = currentForm();
    u.applyTo(f);
    model_.form = f;
    loadFormIntoWidgets();
}

// Hands the current form, unsaved edits included, to the update page, waits until that page closes
// and applies its result if the editor is still there.
QCoro::Task<void> RoleConfigDialog::navigateToAIUpdate()
{
    QPointer<RoleConfigDialog> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto opened = nav->pushNamed(QStringLiteral("/role_update_ai"), JsonVariant::wrap(aiUpdateHandOff()));
    const QVariant result = co_await std::move(opened);
    if (!self) co_return;
    applyAIUpdateResult(result);
}

// ---------------------------------------------------------------- pictures

QCoro::Task<void> RoleConfigDialog::pickImage(bool camera)
{
    QPointer<RoleConfigDialog> self(this);
    std::optional<QString> picked;
    try {
        // The desktop has no camera picker: both sources open the picture chooser.
        picked = Platform::picker().pickImage(camera ? tx("Take Photo", "拍摄") : tx("Gallery", "相册"));
    } catch (const std::exception& e) {
        // Only a failing picker is reported here; errors in cropping and copying are handled by
        // processSelectedImage.
        ToastUtils::showError(tx("Pick image failed: ", "选择图片失败: ") + errorText(e));
        co_return;
    }
    // No file chosen means the user backed out, so the avatar stays as it is.
    if (!picked) co_return;
    auto t = processSelectedImage(*picked);
    co_await std::move(t);
}

namespace {
QString copyIntoDocuments(const QString& from, const QString& prefix)
{
    // The time stamp gives each copy its own name, such as avatar_1700000000000.jpg, and the
    // prefix keeps an avatar and a background made in the same millisecond apart.
    const QString target = QDir(PathUtils::documentsPath()).filePath(prefix + QString::number(Clock::nowMs()) + QStringLiteral(".jpg"));
    // QFile::copy refuses to overwrite an existing file, so one left under this name has to go
    // first.
    QFile::remove(target);
    if (!QFile::copy(from, target)) throw KivelError(QStringLiteral("Cannot copy %1").arg(QFileInfo(from).fileName()));
    return target;
}
}

// Crops a picture and makes it the avatar, leaving the background alone. The path is taken by
// value because the coroutine needs it after the caller has moved on.
QCoro::Task<void> RoleConfigDialog::processSelectedImage(QString file)
{
    QPointer<RoleConfigDialog> self(this);
    try {
        auto crop = CropHelper::cropAvatar(this, file);
        const std::optional<QString> cropped = co_await std::move(crop);
        if (!self || !cropped) co_return;
        // The form refers to its own copy in the documents folder, so it does not depend on the
        // cropper's output staying where it is.
        const QString copy = copyIntoDocuments(*cropped, QStringLiteral("avatar_"));
        // The path is stored relative; the export functions turn it back into an absolute one when
        // they need the file.
        setAvatarReference(PathUtils::getRelativePath(copy));
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(tx("Process imported image failed: ", "处理导入图片失败: ") + errorText(e));
    }
}

// Picks, crops and stores a background. The crop gets the view's size as well as the picture, and
// cancelling either the picker or the crop leaves the old background in place.
QCoro::Task<void> RoleConfigDialog::pickBackground()
{
    QPointer<RoleConfigDialog> self(this);
    try {
        const auto picked = Platform::picker().pickImage(tx("Select background image", "选择背景图片"));
        if (!picked) co_return;
        auto crop = CropHelper::cropBackground(this, *picked, viewSize());
        const std::optional<QString> cropped = co_await std::move(crop);
        if (!self || !cropped) co_return;
        const QString copy = copyIntoDocuments(*cropped, QStringLiteral("background_"));
        setBackgroundReference(PathUtils::getRelativePath(copy));
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(tx("Select background image failed: ", "选择背景图片失败: ") + errorText(e));
    }
}

// Sets both pictures from one file: the avatar from the cropped result, the background from the
// uncropped original. Cancelling the crop therefore keeps the old background too.
QCoro::Task<void> RoleConfigDialog::processImportedImage(QString file)
{
    QPointer<RoleConfigDialog> self(this);
    try {
        auto crop = CropHelper::cropAvatar(this, file);
        const std::optional<QString> cropped = co_await std::move(crop);
        if (!self || !cropped) co_return;
        const QString avatar = copyIntoDocuments(*cropped, QStringLiteral("avatar_"));
        // Both copies are made before the form is touched, so if the second one fails, neither
        // reference has changed.
        const QString background = copyIntoDocuments(file, QStringLiteral("background_"));
        model_.form.avatar = PathUtils::getRelativePath(avatar);
        model_.form.background = PathUtils::getRelativePath(background);
        avatarView_->setAvatar(model_.form.avatar);
        refreshBackground();
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(tx("Process imported image failed: ", "处理导入图片失败: ") + errorText(e));
    }
}

// Decides whether AI avatars can be offered: there must be a chosen configuration and it must name
// an image model. A failed read counts as unavailable, and the button is refreshed in each case.
void RoleConfigDialog::checkImageModelConfig()
{
    try {
        const ApiConfig c = RoleModelCall::chooseApiConfig(StorageService().getApiConfigs());
        imageModelAvailable_ = !c.empty() && !ApiConfigs::text(c, "imageModel").isEmpty();
    } catch (const std::exception& e) {
        qWarning() << "Reading the API configurations failed:" << e.what();
        imageModelAvailable_ = false;
    }
    refreshGenerateButton();
}
