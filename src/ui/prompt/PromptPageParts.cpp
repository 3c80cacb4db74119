/*
 * Builds groups of widgets under a parent the caller gives and hands back pointers for the caller
 * to fill, connect or show. Ownership stays with the Qt parents, so the pointers must not be
 * deleted by hand and last only as long as those parents. Object names are set on the way, and
 * formPage itself relies on such names to find and alter the bar made by SettingsPageFrame.
 */
#include "ui/prompt/PromptPageParts.h"

#include "core/l10n/Tx.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

QToolButton* PromptPageParts::iconButton(QWidget* parent, const QString& icon, const QString& tip, const QString& objectName)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(LineIcons::icon(icon, Qt::white, 20));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setMinimumSize(36, 36);
    return b;
}

QToolButton* PromptPageParts::menuButton(QWidget* parent, const QString& objectName, QMenu** menu)
{
    QToolButton* b = iconButton(parent, QStringLiteral("more"), tx("More", "更多"), objectName);
    b->setPopupMode(QToolButton::InstantPopup);
    // A tool button with a menu gets an arrow from the style; both its image and its width are
    // taken away, so no gap is left beside the icon.
    b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;width:0;}"));
    auto* m = new QMenu(b);
    b->setMenu(m);
    // `menu` may be null when the caller does not need the pointer. The menu is a child of the
    // button and goes with it.
    if (menu) *menu = m;
    return b;
}

QVBoxLayout* PromptPageParts::formPage(QWidget* page, const QString& title, std::function<void()> onSave)
{
    QWidget* body = SettingsPageFrame::wrap(page, title);
    // The bar and its back button are looked up by object name. If the bar is not found, the form
    // is still built, but without a Save button.
    if (auto* bar = page->findChild<QWidget*>(QStringLiteral("pageBar"))) {
        if (auto* back = bar->findChild<QToolButton*>(QStringLiteral("pageBack"))) {
            back->setText(QString());
            back->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 20));
            back->setToolTip(tx("Close", "关闭"));
        }
        auto* save = new QPushButton(tx("Save", "保存"), bar);
        save->setObjectName(QStringLiteral("save"));
        save->setProperty("kind", QStringLiteral("filledButton"));
        // Save is added last and so ends the bar; PromptEditDialog counts on this when it inserts
        // its own button just before the last item.
        bar->layout()->addWidget(save);
        // The function is copied into the connection, and `page` as context ends the connection
        // with the page. An empty `onSave` makes the click do nothing.
        QObject::connect(save, &QPushButton::clicked, page, [onSave] { if (onSave) onSave(); });
    }
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* form = new QWidget(scroll);
    auto* col = new QVBoxLayout(form);
    col->setContentsMargins(16, 12, 16, 16);
    col->setSpacing(10);
    // The fields stand at the top at their own heights; spare height stays below them.
    col->setAlignment(Qt::AlignTop);
    // Qt asks for a widget's layout to be set before the widget is given to the scroll area, so
    // this follows the making of `col`.
    scroll->setWidget(form);
    return col;
}

PromptPageParts::ResetRow PromptPageParts::resetRow(QWidget* parent, QVBoxLayout* col, const QString& label, const QString& objectName)
{
    ResetRow out{};
    out.box = new QWidget(parent);
    auto* row = new QVBoxLayout(out.box);
    row->setContentsMargins(16, 0, 16, 12);
    auto* note = new QLabel(tx("Resetting keeps the stored text in a file of its own beside the settings (nothing is deleted) "
                               "and starts the list anew.",
                               "重置会把已保存的文字保存到设置旁的单独文件中（不会删除任何内容），然后重新开始列表。"),
                            out.box);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color:%1;").arg(AppTheme::color(AppTheme::scheme().onSurfaceVariant).name()));
    out.button = new QPushButton(label, out.box);
    out.button->setObjectName(objectName);
    row->addWidget(note);
    row->addWidget(out.button, 0, Qt::AlignHCenter);
    // Hiding the box takes the note and the button along, so a caller shows `box` and not its
    // parts.
    out.box->hide();
    col->addWidget(out.box);
    return out;
}

QString PromptPageParts::keptAsideText(const QString& path)
{
    // Just the file name goes into the text: a path `/data/x/old.json` is told as `old.json`.
    return tx("The stored text that could not be read is kept as \"%1\".", "无法读取的已保存文字已保存为“%1”。")
        .arg(QFileInfo(path).fileName());
}

PromptPageParts::CardList PromptPageParts::cardList(QWidget* parent, QVBoxLayout* col, const QString& listName,
                                                    const QString& messageName, CardListView::RowBuilder builder)
{
    CardList out{};
    out.stack = new QStackedWidget(parent);
    out.message = new QLabel(out.stack);
    out.message->setObjectName(messageName);
    out.message->setAlignment(Qt::AlignCenter);
    out.message->setWordWrap(true);
    out.message->setStyleSheet(QStringLiteral("color:%1;").arg(AppTheme::color(AppTheme::scheme().onSurfaceVariant).name()));
    out.rows = new JsonListModel(parent);
    out.list = new CardListView(out.stack);
    out.list->setObjectName(listName);
    out.list->setModel(out.rows);
    out.list->setRowBuilder(std::move(builder));
    // The message is added first, so it is page 0 and the one a QStackedWidget shows until the
    // caller switches to the list.
    out.stack->addWidget(out.message);
    out.stack->addWidget(out.list);
    col->addWidget(out.stack, 1);
    return out;
}
