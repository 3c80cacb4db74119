/*
 * Shows the stored MCP servers as a list and lets the user switch, edit, add and delete them. A
 * stack holds a busy view, a notice for an empty list and the list itself, and showState picks one
 * from the state of the model. The delegate only paints the switch in each row, so the event
 * filter works out clicks on it from the same geometry, and it handles the keys and the context
 * menu as well. Adding and editing push the form page and wait for its answer; the servers are
 * loaded again only when that answer is true.
 */
#include "ui/agent/McpServerPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "ui/agent/McpServerFormPage.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"
#include "ui/prompt/UiServices.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Includes the 4 pixels left free above and below each card, so the card itself is 56 high.
constexpr int kRowHeight = 64;

// Name in bold, the address under it (elided), the switch at the right.
class ServerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Expects the card, not the whole row: paint and the event filter must shrink the row by the
    // same 8 and 4 pixels, or clicks miss the painted switch. A row 400 wide at the origin gives a
    // card from x 8 to 391 and y 4 to 59, and so a switch at 335, 19 sized 44 by 24.
    static QRect switchRect(const QRect& row) { return QRect(row.right() - 56, row.center().y() - 12, 44, 24); }

    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex&) const override { return QSize(o.rect.width(), kRowHeight); }

    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& idx) const override
    {
        // The painter is shared with the other rows, so pen, brush and font are put back at the
        // end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect card = o.rect.adjusted(8, 4, -8, -4);
        const bool selected = o.state & QStyle::State_Selected;
        // A selected row takes the theme's container pair: both its lines read at 4.5:1 on it
        // (a darkened seed colour left the address grey on gold).
        const ColorScheme& scheme = AppTheme::scheme();
        const QColor ink = selected ? AppTheme::color(scheme.onPrimaryContainer) : o.palette.text().color();
        p->setPen(Qt::NoPen);
        p->setBrush(selected ? AppTheme::color(scheme.primaryContainer) : o.palette.base().color().lighter(130));
        p->drawRoundedRect(card, 10, 10);
        // The 80 pixels at the right keep the texts off the switch: in a row 400 wide they end at
        // x 311, and the switch begins at 335.
        const QRect text = card.adjusted(14, 8, -80, -8);
        QFont bold = o.font;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(ink);
        // Measured with the bold font that draws the name; the normal font's metrics would cut it
        // at the wrong place.
        const QFontMetrics fb(bold);
        p->drawText(QRect(text.left(), text.top(), text.width(), fb.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fb.elidedText(idx.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        p->setFont(o.font);
        p->setPen(selected ? ink : o.palette.text().color().darker(125));
        const QFontMetrics fm(o.font);
        // Placed up from the bottom edge, while the name hangs from the top. The address is
        // shortened in the middle, so its beginning and its end both stay readable.
        p->drawText(QRect(text.left(), text.bottom() - fm.height(), text.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(idx.data(McpServerListModel::UrlRole).toString(), Qt::ElideMiddle, text.width()));
        const bool on = idx.data(McpServerListModel::ActiveRole).toBool();
        const QRect sw = switchRect(card);
        p->setBrush(on ? o.palette.highlight().color() : QColor(0x60, 0x60, 0x60));
        p->drawRoundedRect(sw, 12, 12);
        p->setBrush(Qt::white);
        // The knob is 18 high in a switch of 24, which leaves 3 pixels above and below. With the
        // switch at x 335 it starts at 357 when on and at 338 when off.
        p->drawEllipse(on ? QRect(sw.right() - 21, sw.top() + 3, 18, 18) : QRect(sw.left() + 3, sw.top() + 3, 18, 18));
        p->restore();
    }
};
}

// The order in which the three views join the stack is fixed, because showState picks them by
// number: 0 busy, 1 empty, 2 list.
McpServerPage::McpServerPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mcpServerPage"));
    auto* frame = SettingsPageFrame::wrap(this, tx("MCP Server Management", "MCP服务器管理"));
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        auto* add = new QToolButton(bar);
        add->setObjectName(QStringLiteral("addServer"));
        add->setIcon(LineIcons::icon(QStringLiteral("add"), Qt::white, 20));
        add->setToolTip(tx("Add MCP Server", "添加MCP服务器"));
        add->setAutoRaise(true);
        bar->layout()->addWidget(add);
        connect(add, &QToolButton::clicked, this, [this] { auto t = navigateToAddServer(); Q_UNUSED(t); });
    }
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(frame);
    col->addWidget(stack_);

    auto* loading = new QWidget(stack_);
    auto* lc = new QVBoxLayout(loading);
    auto* bar = new QProgressBar(loading);
    // An equal minimum and maximum make the bar show a moving busy sign instead of a percentage.
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    lc->addWidget(bar, 0, Qt::AlignCenter);
    stack_->addWidget(loading);

    auto* empty = new QWidget(stack_);
    auto* ec = new QVBoxLayout(empty);
    ec->addStretch();
    auto* icon = new QLabel(empty);
    icon->setPixmap(LineIcons::pixmap(QStringLiteral("link"), QColor(0x9e, 0x9e, 0x9e), 72));
    ec->addWidget(icon, 0, Qt::AlignHCenter);
    auto* t1 = new QLabel(tx("No MCP servers", "暂无MCP服务器"), empty);
    t1->setStyleSheet(QStringLiteral("font-size:18px;"));
    ec->addWidget(t1, 0, Qt::AlignHCenter);
    auto* t2 = new QLabel(tx("Click the + button in the top right corner to add a server", "点击右上角的 + 按钮添加服务器"), empty);
    t2->setWordWrap(true);
    t2->setAlignment(Qt::AlignCenter);
    t2->setStyleSheet(QStringLiteral("color:#b0b0b0;"));
    ec->addWidget(t2);
    auto* addButton = new QPushButton(LineIcons::icon(QStringLiteral("add"), Qt::white, 18), tx("Add MCP Server", "添加MCP服务器"), empty);
    addButton->setObjectName(QStringLiteral("emptyAddServer"));
    connect(addButton, &QPushButton::clicked, this, [this] { auto t = navigateToAddServer(); Q_UNUSED(t); });
    ec->addWidget(addButton, 0, Qt::AlignHCenter);
    ec->addStretch();
    stack_->addWidget(empty);

    list_ = new QListView(stack_);
    list_->setObjectName(QStringLiteral("serverList"));
    list_->setModel(&model_);
    list_->setItemDelegate(new ServerDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use that for the rest, which holds only as long as
    // sizeHint gives the same height for every row.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    // Mouse and context menu events arrive at the viewport, key presses at the list itself, so the
    // filter has to sit on both.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    list_->setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& i) { auto t = navigateToEditServer(i.row()); Q_UNUSED(t); });
    stack_->addWidget(list_);
    // Removing the last server brings up the notice for an empty list through this signal, without
    // deleteServer having to ask for it.
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &McpServerPage::showState);
    connect(&model_, &QAbstractItemModel::modelReset, this, &McpServerPage::showState);
    loadServers();
}

void McpServerPage::showState()
{
    stack_->setCurrentIndex(!model_.isLoaded() ? 0 : model_.rowCount() == 0 ? 1 : 2);
}

void McpServerPage::loadServers()
{
    model_.load(); // a failed read shows the list as it stood, without a message
    showState();
}

// Shows the message the model returns, or the error text if the change throws. The event filter
// calls it only with rows taken from a valid index.
void McpServerPage::toggleServerActive(int row)
{
    try {
        UiServices::showInfo(model_.toggleActive(row));
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
}

// Asks for a typed confirmation and then removes the server. Name and id are copied before the
// wait, because the row number may belong to another server by the time the dialog closes.
QCoro::Task<void> McpServerPage::deleteServer(int row)
{
    QPointer<McpServerPage> self(this);
    const QString name = model_.server(row).name;
    const QString id = model_.server(row).id;
    // The word must stand exactly; a wrong one warns and keeps the dialog open.
    auto* dialog = new PopupDialog(tx("Confirm Delete", "确认删除"));
    dialog->setObjectName(QStringLiteral("confirmDeleteServer"));
    dialog->addText(tx("Are you sure you want to delete server ", "确定要删除服务器 ") + name + tx("? This action cannot be undone.", " 吗？此操作无法撤销。"));
    dialog->addText(tx("Please enter \"delete\" to confirm deletion", "请输入 \"delete\" 确认删除"));
    QLineEdit* field = dialog->addField(QStringLiteral("delete"));
    dialog->addButton(tx("Cancel", "取消"), false);
    QPushButton* del = dialog->addButton(tx("Delete", "删除"), true, PopupDialog::ButtonStyle::danger);
    // Takes away the button's connection to the dialog, so that only the handler below can close
    // it from this button, and only with the right word.
    QObject::disconnect(del, &QPushButton::clicked, dialog, nullptr);
    QObject::connect(del, &QPushButton::clicked, dialog, [dialog, field] {
        if (field->text() != QLatin1String("delete")) {
            UiServices::showWarning(tx("The input confirmation word is incorrect", "输入的确认词不正确"));
            return;
        }
        dialog->closeWith(true);
    });
    auto shown = Navigator::of(this)->showPopup(dialog, QStringLiteral("confirmDeleteServer"));
    const QVariant answer = co_await std::move(shown);
    // A cancelled dialog, or one closed without an answer, reads as false here.
    if (!self || !answer.toBool()) co_return;
    // Finds the server again by its id. If it was in row 2 and row 0 disappeared meanwhile, it is
    // now found in row 1; if it is gone itself, the loop ends without a message.
    for (int r = 0; r < model_.rowCount(); ++r) {
        if (model_.server(r).id != id) continue;
        try {
            UiServices::showInfo(model_.remove(r));
        } catch (const std::exception& e) {
            UiServices::showError(errorText(e));
        }
        // Leaves after the one match, whether or not the removal worked; going on would walk over
        // rows that have just shifted.
        break;
    }
}

QCoro::Task<void> McpServerPage::navigateToAddServer()
{
    QPointer<McpServerPage> self(this);
    auto task = Navigator::of(this)->push([] { return new McpServerFormPage(std::nullopt); });
    const QVariant result = co_await std::move(task);
    // The form answers true only after a save; leaving it any other way gives nothing that reads
    // as true, so the list isn't loaded again.
    if (self && result.toBool()) self->loadServers();
}

QCoro::Task<void> McpServerPage::navigateToEditServer(int row)
{
    // A row outside the list is ignored without a message.
    if (row < 0 || row >= model_.rowCount()) co_return;
    QPointer<McpServerPage> self(this);
    // The configuration is copied and handed to the form by value, so the form doesn't depend on
    // the row while it is open.
    const McpServerConfig server = model_.server(row);
    auto task = Navigator::of(this)->push([server] { return new McpServerFormPage(server); });
    const QVariant result = co_await std::move(task);
    if (self && result.toBool()) self->loadServers();
}

// Returning true keeps an event from the list's own handling; whatever is not dealt with here goes
// on to the base class.
bool McpServerPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QModelIndex idx = list_->indexAt(me->position().toPoint());
        // Only a left release on the painted switch toggles; elsewhere on the row the event passes
        // through, so selecting and double-clicking work as usual. The adjusted numbers repeat
        // those of the card in paint and have to change with them.
        if (idx.isValid() && me->button() == Qt::LeftButton
            && ServerDelegate::switchRect(list_->visualRect(idx).adjusted(8, 4, -8, -4)).contains(me->position().toPoint())) {
            toggleServerActive(idx.row());
            return true;
        }
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        const QModelIndex idx = list_->currentIndex();
        // Without a current row these keys keep their normal effect in the list.
        if (idx.isValid()) {
            if (ke->key() == Qt::Key_Space) {
                toggleServerActive(idx.row());
                return true;
            }
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_F2) {
                auto t = navigateToEditServer(idx.row());
                Q_UNUSED(t);
                return true;
            }
            if (ke->key() == Qt::Key_Delete) {
                auto t = deleteServer(idx.row());
                Q_UNUSED(t);
                return true;
            }
        }
    }
    if (watched == list_->viewport() && event->type() == QEvent::ContextMenu) {
        auto* ce = static_cast<QContextMenuEvent*>(event);
        const QModelIndex idx = list_->indexAt(ce->pos());
        // A right click beside the rows opens no menu and is left to the view.
        if (!idx.isValid()) return false;
        QMenu menu(this);
        QAction* edit = menu.addAction(LineIcons::icon(QStringLiteral("edit"), Qt::white), tx("Edit", "编辑"));
        QAction* del = menu.addAction(LineIcons::icon(QStringLiteral("delete"), QColor(0xef, 0x53, 0x50)), tx("Delete", "删除"));
        // Waits here until the menu closes. Dismissing it gives a null action, which matches
        // neither entry, and the event still counts as handled.
        QAction* chosen = menu.exec(ce->globalPos());
        if (chosen == edit) {
            auto t = navigateToEditServer(idx.row());
            Q_UNUSED(t);
        } else if (chosen == del) {
            auto t = deleteServer(idx.row());
            Q_UNUSED(t);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
