/*
 * Builds a dialog that lists model ids, narrows them by a search text and keeps the one clicked.
 * The constructor creates the widgets and then calls refresh(), which runs again on each change of
 * the search text and rebuilds both shown_ and the rows from models_. A click on a row passes its
 * id to choose(), which stores it and closes the dialog as accepted, while Cancel leaves chosen_
 * empty.
 */
#include "ui/apiconfig/ModelPickerDialog.h"

#include "core/l10n/Tx.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/HeadingLabel.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

ModelPickerDialog::ModelPickerDialog(const QStringList& models, QWidget* parent)
    : QDialog(parent), models_(models)
{
    QVBoxLayout* col = HeadingLabel::titledDialog(this, tx("Select model (", "选择模型 (") + QString::number(models.size()) + tx(" models)", "个)"));

    // With 10 models search_ and clear_ stay null; with 11 both are created. Code that uses them
    // has to check for null.
    if (models_.size() > kSearchAbove) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(QStringLiteral("⌕"), this);
        search_ = new QLineEdit(this);
        search_->setObjectName(QStringLiteral("modelSearch"));
        search_->setPlaceholderText(tx("Search model...", "搜索模型..."));
        clear_ = new QToolButton(this);
        clear_->setText(QStringLiteral("✕"));
        clear_->setAutoRaise(true);
        clear_->hide();
        row->addWidget(icon);
        row->addWidget(search_, 1);
        row->addWidget(clear_);
        col->addLayout(row);
        connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
            clear_->setVisible(!t.isEmpty());
            refresh();
        });
        // Clearing the field emits textChanged, which hides this button and brings the full list
        // back.
        connect(clear_, &QToolButton::clicked, search_, &QLineEdit::clear);
    }

    auto* area = new QWidget(this);
    area->setFixedHeight(400);
    auto* stack = new QStackedLayout(area);
    // StackAll leaves both widgets visible instead of only the current one, so refresh() decides
    // which of the two is seen.
    stack->setStackingMode(QStackedLayout::StackAll);
    list_ = new QListWidget(area);
    list_->setObjectName(QStringLiteral("modelList"));
    empty_ = new QLabel(tx("No matching model", "未找到匹配的模型"), area);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setProperty("hint", true);
    stack->addWidget(list_);
    stack->addWidget(empty_);
    col->addWidget(area);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(tx("Cancel", "取消"), QDialogButtonBox::RejectRole);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    col->addWidget(buttons);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        choose(item->data(Qt::UserRole).toString());
    });
    // A parent 1000 wide gives 920, one 500 wide gives the minimum of 480, and no parent gives
    // 560.
    resize(parent ? std::max(480, parent->width() - 80) : 560, 540);
    refresh();
}

void ModelPickerDialog::setSearch(const QString& text)
{
    if (search_) search_->setText(text);
}

void ModelPickerDialog::refresh()
{
    // Both sides are lowercased, so "GPT" finds "gpt-4". Without a search field the needle is
    // empty and every model passes.
    const QString needle = search_ ? search_->text().toLower() : QString();
    shown_.clear();
    for (const QString& m : models_)
        if (needle.isEmpty() || m.toLower().contains(needle)) shown_ << m;
    list_->clear();
    for (const QString& m : shown_) {
        auto* item = new QListWidgetItem(list_);
        // The id travels in the item's data because the item has no text of its own; the click
        // handler reads it back from there.
        item->setData(Qt::UserRole, m);
        auto* row = new QWidget(list_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 2, 4, 2);
        auto* label = new QLabel(m, row);
        // Plain text keeps an id containing markup characters from being rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        auto* copy = new QToolButton(row);
        copy->setObjectName(QStringLiteral("copyModel"));
        copy->setText(QStringLiteral("❐"));
        copy->setToolTip(QStringLiteral("Copy model name"));
        copy->setAutoRaise(true);
        // The id is captured by value, since the loop variable is gone by the time the button is
        // clicked.
        connect(copy, &QToolButton::clicked, this, [this, m] { copyModel(m); });
        h->addWidget(label, 1);
        h->addWidget(copy);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    empty_->setVisible(shown_.isEmpty());
    list_->setVisible(!shown_.isEmpty());
}

void ModelPickerDialog::choose(const QString& model)
{
    chosen_ = model;
    accept();
}

void ModelPickerDialog::copyModel(const QString& model)
{
    QGuiApplication::clipboard()->setText(model);
    UiServices::showInfo(tx("Copy to clipboard success", "已复制到剪贴板"));
}
