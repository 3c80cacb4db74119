/*
 * Builds the page that adds or edits one MCP server and runs its save, connection test and JSON
 * import. The typed values live in form_: each field's change signal writes straight into it, and
 * saving and testing read from it, not from the widgets. The header rows are thrown away and built
 * again from form_.headers whenever a row is added, removed or imported. Saving and testing are
 * coroutines that check the input, may ask about plain http, and only then switch the buttons to
 * their busy state. Since the page can be destroyed while a coroutine waits, each one holds a
 * QPointer to it and looks at that before touching a member again.
 */
#include "ui/agent/McpServerFormPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/LineIcons.h"
#include "ui/prompt/UiServices.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Makes a titled card and hands its column back through body, which must not be null; the caller
// fills that column and places the returned frame itself. The heading takes all spare width, which
// pushes headerExtra to the right edge.
QFrame* card(QWidget* parent, const QString& heading, QVBoxLayout** body, QWidget* headerExtra = nullptr)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("formCard"));
    // The selector names the object, so labels inside the card, which are QFrames too, don't take
    // on the background.
    f->setStyleSheet(QStringLiteral("QFrame#formCard{background:rgba(255,255,255,0.06);border-radius:12px;}"));
    auto* col = new QVBoxLayout(f);
    auto* head = new QHBoxLayout;
    auto* h = new QLabel(heading, f);
    h->setStyleSheet(QStringLiteral("font-weight:bold;font-size:15px;"));
    head->addWidget(h, 1);
    if (headerExtra) head->addWidget(headerExtra);
    col->addLayout(head);
    *body = col;
    return f;
}

// Starts hidden, so it takes no room in the card until saveServer gives it a message.
QLabel* errorLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color:#ff8a80;"));
    l->setWordWrap(true);
    l->hide();
    return l;
}
}

// An empty server means adding, a filled one editing; the mode decides the titles, the button
// texts and whether JSON import is offered. form_ is initialised before the body runs, so the
// fields can take their first values from it.
McpServerFormPage::McpServerFormPage(std::optional<McpServerConfig> server, QWidget* parent) : QWidget(parent), form_(server)
{
    setObjectName(QStringLiteral("mcpServerFormPage"));
    auto* frame = SettingsPageFrame::wrap(this, form_.isEditing() ? tx("Edit MCP Server", "编辑MCP服务器") : tx("Add MCP Server", "添加MCP服务器"));
    // Without a page bar both tool buttons stay null, and importAction_ is null when editing as
    // well; setSaving tests each pointer for that reason.
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        if (!form_.isEditing()) {
            importAction_ = new QToolButton(bar);
            importAction_->setObjectName(QStringLiteral("jsonImport"));
            importAction_->setText(QStringLiteral("{ }"));
            importAction_->setToolTip(tx("JSON Import", "JSON导入"));
            importAction_->setAutoRaise(true);
            bar->layout()->addWidget(importAction_);
            // Dropping the returned task doesn't cancel the coroutine: it runs on to its end by
            // itself. The other buttons that start coroutines rely on this too.
            connect(importAction_, &QToolButton::clicked, this, [this] { auto t = showJsonImportDialog(); Q_UNUSED(t); });
        }
        saveAction_ = new QToolButton(bar);
        saveAction_->setObjectName(QStringLiteral("saveAction"));
        saveAction_->setText(tx("Save", "保存"));
        saveAction_->setAutoRaise(true);
        bar->layout()->addWidget(saveAction_);
        connect(saveAction_, &QToolButton::clicked, this, [this] { auto t = saveServer(); Q_UNUSED(t); });
    }
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    QVBoxLayout* basic = nullptr;
    col->addWidget(card(content, tx("Basic information", "基本信息"), &basic));
    auto* nameLabel = new QLabel(tx("Server Name", "服务器名称"), content);
    basic->addWidget(nameLabel);
    name_ = new QLineEdit(form_.name, content);
    nameLabel->setBuddy(name_); // read by its label, not its example
    name_->setObjectName(QStringLiteral("serverName"));
    name_->setPlaceholderText(tx("For example: Wikipedia MCP", "例如：Wikipedia MCP"));
    basic->addWidget(name_);
    nameError_ = errorLabel(content);
    basic->addWidget(nameError_);
    auto* urlLabel = new QLabel(tx("Server URL", "服务器URL"), content);
    basic->addWidget(urlLabel);
    url_ = new QLineEdit(form_.url, content);
    urlLabel->setBuddy(url_);
    url_->setObjectName(QStringLiteral("serverUrl"));
    url_->setPlaceholderText(tx("For example: ", "例如：") + QStringLiteral("https://example.com/mcp"));
    basic->addWidget(url_);
    urlError_ = errorLabel(content);
    basic->addWidget(urlError_);
    auto* activeRow = new QHBoxLayout;
    auto* activeLabel = new QLabel(tx("Activate server", "激活服务器"), content);
    activeRow->addWidget(activeLabel, 1);
    active_ = new QCheckBox(content);
    activeLabel->setBuddy(active_);
    active_->setObjectName(QStringLiteral("serverActive"));
    active_->setChecked(form_.active);
    activeRow->addWidget(active_);
    basic->addLayout(activeRow);
    // Connected after the fields got their first values, so filling them doesn't write back into
    // form_. Each handler stores only its own field, which importFromJson relies on when it sets
    // the fields one after another.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) { form_.name = t; });
    connect(url_, &QLineEdit::textChanged, this, [this](const QString& t) { form_.url = t; });
    connect(active_, &QCheckBox::toggled, this, [this](bool on) { form_.active = on; });

    auto* addHeaderButton = new QToolButton(content);
    addHeaderButton->setObjectName(QStringLiteral("addHeader"));
    addHeaderButton->setIcon(LineIcons::icon(QStringLiteral("add"), Qt::white, 18));
    addHeaderButton->setToolTip(tx("Add header", "添加请求头"));
    addHeaderButton->setAutoRaise(true);
    connect(addHeaderButton, &QToolButton::clicked, this, &McpServerFormPage::addHeader);
    QVBoxLayout* headersBody = nullptr;
    col->addWidget(card(content, QStringLiteral("HTTP Headers"), &headersBody, addHeaderButton));
    // The rows get a layout of their own, so rebuildHeaders can empty it completely without
    // touching the notice for an empty list, which sits below it in the same card.
    headerRows_ = new QVBoxLayout;
    headersBody->addLayout(headerRows_);
    noHeaders_ = new QWidget(content);
    auto* nh = new QVBoxLayout(noHeaders_);
    auto* nhIcon = new QLabel(noHeaders_);
    nhIcon->setPixmap(LineIcons::pixmap(QStringLiteral("link"), QColor(0x9e, 0x9e, 0x9e), 40));
    nh->addWidget(nhIcon, 0, Qt::AlignHCenter);
    nh->addWidget(new QLabel(tx("No custom headers", "无自定义请求头"), noHeaders_), 0, Qt::AlignHCenter);
    auto* nhButton = new QPushButton(tx("Add header", "添加请求头"), noHeaders_);
    connect(nhButton, &QPushButton::clicked, this, &McpServerFormPage::addHeader);
    nh->addWidget(nhButton, 0, Qt::AlignHCenter);
    headersBody->addWidget(noHeaders_);

    testButton_ = new QPushButton(LineIcons::icon(QStringLiteral("link"), Qt::white, 18), tx("Test connection", "测试连接"), content);
    testButton_->setObjectName(QStringLiteral("testConnection"));
    connect(testButton_, &QPushButton::clicked, this, [this] { auto t = testConnection(); Q_UNUSED(t); });
    col->addWidget(testButton_);
    result_ = new QLabel(content);
    result_->setObjectName(QStringLiteral("testResult"));
    result_->setWordWrap(true);
    result_->hide();
    col->addWidget(result_);
    saveButton_ = new QPushButton(form_.isEditing() ? tx("Update server", "更新服务器") : tx("Add server", "添加服务器"), content);
    saveButton_->setObjectName(QStringLiteral("saveServer"));
    saveButton_->setProperty("kind", QStringLiteral("filledButton"));
    connect(saveButton_, &QPushButton::clicked, this, [this] { auto t = saveServer(); Q_UNUSED(t); });
    col->addWidget(saveButton_);
    col->addStretch();
    // Builds the rows of a server being edited and settles whether the notice for an empty list
    // shows. rememberTypedInput comes last, when all the fields and first header rows exist.
    rebuildHeaders();
    rememberTypedInput(this);
}

void McpServerFormPage::addHeader()
{
    form_.addHeader();
    rebuildHeaders();
}

// The rebuild is needed even for the rows that stay, because their handlers hold an index. With
// three headers, removing row 1 moves the last one from index 2 to 1; its old handlers would still
// write to index 2.
void McpServerFormPage::removeHeader(int row)
{
    form_.removeHeader(row);
    rebuildHeaders();
}

void McpServerFormPage::rebuildHeaders()
{
    // takeAt passes the layout item to the caller, and deleting the item leaves its widget alive,
    // so both have to be released. The widget goes through deleteLater, which keeps it valid until
    // control is back in the event loop.
    while (QLayoutItem* item = headerRows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (int i = 0; i < form_.headers.size(); ++i) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("headerRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLineEdit(form_.headers[i].first, row);
        key->setObjectName(QStringLiteral("headerKey"));
        key->setPlaceholderText(QStringLiteral("Authorization"));
        key->setToolTip(tx("Header key", "请求头键"));
        auto* value = new QLineEdit(form_.headers[i].second, row);
        value->setObjectName(QStringLiteral("headerValue"));
        value->setPlaceholderText(QStringLiteral("Bearer your-token"));
        value->setToolTip(tx("Header value", "请求头值"));
        // Values are secrets as often as not: shown masked, like a password field.
        value->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        auto* remove = new QToolButton(row);
        remove->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 16));
        remove->setToolTip(tx("Delete header", "删除请求头"));
        remove->setAutoRaise(true);
        h->addWidget(key, 2);
        h->addWidget(value, 3);
        h->addWidget(remove);
        // updateHeader takes key and value together, so the handler of one field reads the other's
        // current text. The index is captured by value and holds only until the next rebuild.
        connect(key, &QLineEdit::textChanged, this, [this, i, value](const QString& k) { form_.updateHeader(i, k, value->text()); });
        connect(value, &QLineEdit::textChanged, this, [this, i, key](const QString& v) { form_.updateHeader(i, key->text(), v); });
        // Queued, so the row and this button are not torn down while the button is still
        // delivering its click. With the page as context, the call is dropped if the page is gone
        // by then.
        connect(remove, &QToolButton::clicked, this, [this, i] { QMetaObject::invokeMethod(this, [this, i] { removeHeader(i); }, Qt::QueuedConnection); });
        headerRows_->addWidget(row);
    }
    noHeaders_->setVisible(form_.headers.isEmpty());
}

// Switches every control that could start another save, or replace the form by an import, off or
// on together. Turning it off again restores the button text that fits the mode.
void McpServerFormPage::setSaving(bool on)
{
    saving_ = on;
    saveButton_->setEnabled(!on);
    saveButton_->setText(on ? tx("Saving...", "保存中...") : form_.isEditing() ? tx("Update server", "更新服务器") : tx("Add server", "添加服务器"));
    if (saveAction_) {
        saveAction_->setEnabled(!on);
        saveAction_->setText(on ? tx("Saving...", "保存中...") : tx("Save", "保存"));
    }
    if (importAction_) importAction_->setEnabled(!on);
}

void McpServerFormPage::setTesting(bool on)
{
    testing_ = on;
    testButton_->setEnabled(!on);
    testButton_->setText(on ? tx("Testing", "测试中") : tx("Test connection", "测试连接"));
}

// Shows lastResult_, or hides the label when there is none, so it has to be called after each
// change of lastResult_.
void McpServerFormPage::showResult()
{
    if (!lastResult_) {
        result_->hide();
        return;
    }
    result_->setText((lastResult_->success ? QString::fromUtf8("✓ ") : QString::fromUtf8("✕ ")) + lastResult_->message);
    result_->setStyleSheet(lastResult_->success ? QStringLiteral("color:palette(highlight);padding:8px;") : QStringLiteral("color:#ff8a80;padding:8px;"));
    result_->show();
}

// Returns true at once, without a dialog, when the form needs no warning; otherwise the user's
// answer decides. The question names only the host of the address, without port or path.
QCoro::Task<bool> McpServerFormPage::confirmPlainHttpHeaders()
{
    if (!form_.needsHeaderWarning()) co_return true;
    auto ask = Dialogs::confirm(this, tx("Unencrypted connection", "未加密的连接"),
                                tx("This address uses plain http: the credential headers will travel unencrypted to %1. Continue?",
                                   "此地址使用明文 http：凭据请求头将以未加密的方式发送到 %1。是否继续？")
                                    .arg(QUrl(form_.url.trimmed()).host()),
                                tx("Continue", "继续"), tx("Cancel", "取消"));
    co_return co_await std::move(ask);
}

QCoro::Task<void> McpServerFormPage::testConnection()
{
    // A press while a test is running is dropped.
    if (testing_) co_return;
    if (form_.url.trimmed().isEmpty()) {
        UiServices::showError(tx("Please enter MCP server URL", "请输入MCP服务器URL"));
        co_return;
    }
    QPointer<McpServerFormPage> self(this);
    auto ok = confirmPlainHttpHeaders();
    const bool go = co_await std::move(ok);
    // The page may have been closed while the question was open, so self is tested before any
    // member is used; a refusal leaves the previous result on show.
    if (!self || !go) co_return;
    setTesting(true);
    // Clears the previous verdict first, so it can't be taken for the outcome of the test now
    // running.
    lastResult_.reset();
    showResult();
    auto test = McpServerService::testConnection(form_.url.trimmed(), form_.headersMap());
    const McpServerTestResult r = co_await std::move(test);
    // The second wait needs its own check: a page closed during the test gets neither a stored
    // result nor a message.
    if (!self) co_return;
    lastResult_ = r;
    setTesting(false);
    showResult();
    if (r.success) UiServices::showInfo(r.message);
    else UiServices::showError(r.message);
}

// Order matters here: field checks, then the http question, then the busy state, and only then the
// write. Leaving at one of the first two steps changes nothing but the error labels.
QCoro::Task<void> McpServerFormPage::saveServer()
{
    if (saving_) co_return;
    // Both fields are checked before leaving, so two mistakes show up together. An empty text
    // means the field is fine and also hides a message left from an earlier try.
    const QString ne = McpServerForm::nameError(form_.name), ue = McpServerForm::urlError(form_.url);
    nameError_->setText(ne);
    nameError_->setVisible(!ne.isEmpty());
    urlError_->setText(ue);
    urlError_->setVisible(!ue.isEmpty());
    if (!ne.isEmpty() || !ue.isEmpty()) co_return;
    QPointer<McpServerFormPage> self(this);
    auto ok = confirmPlainHttpHeaders();
    const bool go = co_await std::move(ok);
    if (!self || !go) co_return;
    setSaving(true);
    try {
        UiServices::showInfo(form_.save());
        // The true travels to the code that opened the page, where McpServerPage loads its list
        // again. The busy state is kept on this path, so the closing page can't be saved a second
        // time.
        Navigator::of(this)->pop(true);
        co_return;
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    // Only a failed save gets here; the page stays open with its input and can be saved again.
    if (self) setSaving(false);
}

// Applies the JSON to form_ first and then copies the outcome to the widgets. When that throws,
// the error is shown and the fields and header rows on screen are left as they were.
void McpServerFormPage::importFromJson(const QString& text)
{
    try {
        UiServices::showInfo(form_.importFromJson(text));
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        return;
    }
    name_->setText(form_.name);
    url_->setText(form_.url);
    // An imported server starts switched off whatever the JSON says; if the switch was on, its
    // toggled handler carries the change into form_.
    active_->setChecked(false);
    rebuildHeaders();
}

QCoro::Task<void> McpServerFormPage::showJsonImportDialog()
{
    QPointer<McpServerFormPage> self(this);
    auto* dialog = new PopupDialog(tx("JSON Import", "JSON导入"));
    dialog->setObjectName(QStringLiteral("jsonImportDialog"));
    auto* formats = dialog->addText(tx("Support two formats:", "支持两种格式："));
    formats->setStyleSheet(QStringLiteral("font-weight:bold;"));
    dialog->addText(QStringLiteral("1. {\"mcpServers\": {...}}"));
    dialog->addText(QStringLiteral("2. {\"serverName\": {...}}"));
    dialog->addText(tx("JSON content", "JSON内容"));
    auto* edit = new QPlainTextEdit(dialog->card());
    edit->setObjectName(QStringLiteral("jsonContent"));
    edit->setPlaceholderText(tx("Paste JSON config...", "粘贴JSON配置..."));
    // Room for eight lines plus 12 pixels: a line spacing of 16 gives a minimum height of 140.
    edit->setMinimumHeight(edit->fontMetrics().lineSpacing() * 8 + 12);
    dialog->body()->addWidget(edit);
    auto* clear = new QPushButton(tx("Clear", "清空"), dialog->card());
    QObject::connect(clear, &QPushButton::clicked, edit, &QPlainTextEdit::clear);
    dialog->body()->addWidget(clear, 0, Qt::AlignLeft);
    dialog->addButton(tx("Cancel", "取消"), false);
    QPushButton* importButton = dialog->addButton(tx("Import", "导入"), true, PopupDialog::ButtonStyle::filled);
    // Removes the button's connection to the dialog, so a click no longer closes it by itself. The
    // handler below closes it only when there is text, and empty input leaves it open with an
    // error.
    QObject::disconnect(importButton, &QPushButton::clicked, dialog, nullptr);
    QObject::connect(importButton, &QPushButton::clicked, dialog, [dialog, edit] {
        if (edit->toPlainText().trimmed().isEmpty()) {
            UiServices::showError(tx("Please enter JSON content", "请输入JSON内容"));
            return;
        }
        dialog->closeWith(edit->toPlainText().trimmed());
    });
    auto shown = Navigator::of(this)->showPopup(dialog, QStringLiteral("jsonImport"));
    const QVariant v = co_await std::move(shown);
    // Only a string counts as an import; the other ways of closing the dialog end here without a
    // message.
    if (!self || v.typeId() != QMetaType::QString) co_return;
    importFromJson(v.toString());
}
