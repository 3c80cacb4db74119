#include "ui/chatlist/ChatToolsTab.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/chatlist/ChatSettingsHooks.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/SwitchTile.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QFrame* card(QWidget* parent, QLabel*& title, QVBoxLayout*& host)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("toolsCard"));
    f->setStyleSheet(QStringLiteral("#toolsCard { background: #2B2930; border-radius: 12px; }"));
    auto* v = new QVBoxLayout(f);
    title = new QLabel(f);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; background: transparent;"));
    v->addWidget(title);
    host = new QVBoxLayout;
    v->addLayout(host);
    return f;
}
QLabel* grey(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #B0AAB6; background: transparent;"));
    return l;
}
} // namespace

ChatToolsTab::ChatToolsTab(ChatSettingsHost* page) : ChatSettingsTab(page)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(12);
    heading_ = new QLabel(this);
    heading_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    intro_ = grey(this);
    col->addWidget(heading_);
    col->addWidget(intro_);
    QFrame* tools = card(this, toolsTitle_, toolsHost_);
    toolsEmpty_ = grey(tools);
    toolsHost_->addWidget(toolsEmpty_);
    col->addWidget(tools);
    QFrame* servers = card(this, serversTitle_, serversHost_);
    serversEmpty_ = grey(servers);
    serversHost_->addWidget(serversEmpty_);
    col->addWidget(servers);
    QVBoxLayout* nb = nullptr;
    QFrame* notebook = card(this, notebookTitle_, nb);
    notebookText_ = grey(notebook);
    notebook_ = new QPushButton(notebook);
    notebook_->setObjectName(QStringLiteral("manageNotebook"));
    connect(notebook_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(navigateToNotebookManagement()); });
    nb->addWidget(notebookText_);
    nb->addWidget(notebook_);
    col->addWidget(notebook);
    col->addStretch(1);
    refresh();
}

void ChatToolsTab::rebuildRows()
{
    for (SwitchTile* t : toolTiles_) t->deleteLater();
    for (SwitchTile* t : serverTiles_) t->deleteLater();
    toolTiles_.clear();
    serverTiles_.clear();
    for (const auto& tool : model().tools()) {
        auto* tile = new SwitchTile(tool.name, tool.description, toolsEmpty_->parentWidget());
        tile->setProperty("kivelNotInput", true); // written at once: nothing to lose on leaving
        tile->setProperty("toolName", tool.name);
        const QString name = tool.name;
        tile->onToggled = [this, name](bool on) { saveToolSettings(name, on); };
        toolsHost_->addWidget(tile);
        toolTiles_ << tile;
    }
    for (const auto& server : model().mcpServers()) {
        auto* tile = new SwitchTile(server.name, QString(), serversEmpty_->parentWidget());
        tile->setProperty("kivelNotInput", true); // written at once: nothing to lose on leaving
        tile->setProperty("serverId", server.id);
        const QString id = server.id, name = server.name;
        tile->onToggled = [this, id, name](bool on) { saveMcpServerSettings(id, name, on); };
        // An inactive server keeps its stored switch but cannot change it.
        tile->setEnabled(server.isActive);
        serversHost_->addWidget(tile);
        serverTiles_ << tile;
    }
    rowsBuilt_ = true;
}

void ChatToolsTab::refresh()
{
    ChatManagementModel& m = model();
    if (m.toolsLoaded() && !rowsBuilt_) rebuildRows();
    heading_->setText(tx("Tools Settings", "工具设置"));
    intro_->setText(tx("Select the tools to enable in the conversation. Available in Agent mode.", "选择在对话中启用的工具，Agent 模式下可用。"));
    toolsTitle_->setText(tx("Builtin Tools", "内置工具"));
    toolsEmpty_->setText(tx("No available builtin tools", "没有可用的内置工具"));
    toolsEmpty_->setVisible(toolTiles_.isEmpty());
    for (SwitchTile* t : toolTiles_) t->setChecked(m.toolOn(t->property("toolName").toString()));
    serversTitle_->setText(tx("MCP server", "MCP 服务器"));
    serversEmpty_->setText(tx("No available MCP servers, please configure MCP servers in settings",
                              "没有可用的 MCP 服务器，请先在设置中配置 MCP 服务器"));
    serversEmpty_->setVisible(serverTiles_.isEmpty());
    for (SwitchTile* t : serverTiles_) {
        const QString id = t->property("serverId").toString();
        for (const auto& s : m.mcpServers()) {
            if (s.id != id) continue;
            t->setSubtitle(s.url + QLatin1Char('\n') +
                           (s.isActive ? QStringLiteral("✓ ") + tx("MCP server active", "服务器已激活")
                                       : QStringLiteral("✗ ") + tx("MCP server inactive", "服务器未激活")));
        }
        t->setChecked(m.serverOn(id));
    }
    notebookTitle_->setText(tx("Notebook Management", "记事本管理"));
    notebookText_->setText(tx("Manage notebook data including character info, scene states, and important items",
                              "管理记事本数据，包括角色信息、场景状态和重要物品"));
    notebook_->setText(tx("Manage Notebook Data", "管理记事本数据"));
}

void ChatToolsTab::saveToolSettings(const QString& name, bool on)
{
    try {
        page_->saveAtOnce(model().setToolAtOnce(name, on));
        ToastUtils::showInfo(on ? tx("Tool %1 enabled", "工具 %1 已启用").arg(name) : tx("Tool %1 disabled", "工具 %1 已禁用").arg(name));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to save tool settings: ", "保存工具设置失败：") + errorText(e));
    }
}

void ChatToolsTab::saveMcpServerSettings(const QString& id, const QString& name, bool on)
{
    try {
        page_->saveAtOnce(model().setServerAtOnce(id, on));
        ToastUtils::showInfo(on ? tx("MCP server %1 enabled", "MCP服务器 %1 已启用").arg(name)
                                : tx("MCP server %1 disabled", "MCP服务器 %1 已禁用").arg(name));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Failed to save MCP server settings: ", "保存MCP服务器设置失败：") + errorText(e));
    }
}

QCoro::Task<void> ChatToolsTab::navigateToNotebookManagement()
{
    auto open = ChatSettingsHooks::instance().openNotebook(this, model().chatId());
    co_await std::move(open);
}
