/*
 * Edits a query string either as plain text in a line edit or as rows of names and values in a
 * modal dialog. The text in the field is the shared state: opening the table parses it, and
 * confirming builds a new text from the rows and puts it back. The dialog works on its own copy
 * and leaves its result unset until Confirm, so Cancel changes nothing. Both ways of editing
 * report the new text through onChanged.
 */
#include "ui/prompt/QueryParameterEditor.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"

#include <QDebug>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

QueryParameterEditor::QueryParameterEditor(Params params, QWidget* parent)
    : QWidget(parent), p_(std::move(params))
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    if (!p_.label.isEmpty()) {
        auto* label = new QLabel(p_.label, this);
        label->setObjectName(QStringLiteral("fieldLabel"));
        col->addWidget(label);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit(p_.text, this);
    // Looked up by name because the pointer above is local to its block; without a label there is
    // nothing to tie to the field.
    if (auto* label = findChild<QLabel*>(QStringLiteral("fieldLabel"))) label->setBuddy(field_);
    field_->setPlaceholderText(p_.hint);
    field_->setToolTip(p_.hint);
    edit_ = new QToolButton(this);
    edit_->setText(QStringLiteral("✎"));
    edit_->setToolTip(tx("Edit parameters", "编辑参数"));
    edit_->setAutoRaise(true);
    row->addWidget(field_, 1);
    row->addWidget(edit_);
    col->addLayout(row);

    // textEdited is emitted for the user's edits but not for setText(), so showParameterEditor()
    // calls onChanged itself, and one confirmed table gives one call.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (p_.onChanged) p_.onChanged(t);
    });
    connect(edit_, &QToolButton::clicked, this, &QueryParameterEditor::showParameterEditor);
}

QString QueryParameterEditor::text() const { return field_->text(); }

void QueryParameterEditor::showParameterEditor()
{
    QueryParameters parsed;
    try {
        parsed = QueryParameterCodec::parse(field_->text());
    } catch (const std::exception& e) {
        // A broken escape: the table cannot show this text, so it stays as typed and the
        // failure goes where every unhandled error goes.
        AppErrorHandler::uncaught(errorText(e));
        return;
    }
    ParameterEditorDialog dialog(parsed, window());
    // Both an accept and a set result are required before the field is touched.
    if (dialog.exec() != QDialog::Accepted || !dialog.result()) return;
    const QString text = QueryParameterCodec::build(*dialog.result());
    field_->setText(text);
    if (p_.onChanged) p_.onChanged(text);
}

ParameterEditorDialog::ParameterEditorDialog(const QueryParameters& parameters, QWidget* parent)
    : QDialog(parent), parameters_(parameters)
{
    setWindowTitle(tx("Edit query parameters", "编辑查询参数"));
    setModal(true);
    auto* col = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    col->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    list_ = new QVBoxLayout(inner);
    list_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item and pushes the cards to the top; appendRow() relies on it
    // being there.
    list_->addStretch(1);
    scroll->setWidget(inner);
    col->addWidget(scroll, 1);

    auto* add = new QPushButton(QStringLiteral("+  ") + tx("Add parameter", "添加参数"), this);
    add->setObjectName(QStringLiteral("addParameter"));
    connect(add, &QPushButton::clicked, this, &ParameterEditorDialog::addParameter);
    col->addWidget(add);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(tx("Cancel", "取消"), QDialogButtonBox::RejectRole);
    auto* confirm = buttons->addButton(tx("Confirm", "确定"), QDialogButtonBox::AcceptRole);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &ParameterEditorDialog::handleSave);
    col->addWidget(buttons);

    for (const auto& [name, value] : parameters_) appendRow(name, value);

    // Takes the parent's screen, then the primary one, then a fixed size if there is no screen. An
    // available area of 1280 by 800 gives a dialog of 1024 by 480.
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize avail = screen ? screen->availableGeometry().size() : QSize(1280, 800);
    resize(int(avail.width() * 0.8), int(avail.height() * 0.6));
}

void ParameterEditorDialog::appendRow(const QString& name, const QString& value)
{
    auto* card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(6, 4, 6, 4);
    auto* nameField = new QLineEdit(name, card);
    nameField->setPlaceholderText(tx("Name", "参数名"));
    auto* valueField = new QLineEdit(value, card);
    valueField->setPlaceholderText(tx("Value", "参数值"));
    auto* remove = new QToolButton(card);
    remove->setText(QStringLiteral("✕"));
    remove->setToolTip(tx("Delete parameter", "删除参数"));
    remove->setAutoRaise(true);
    row->addWidget(nameField, 2);
    row->addWidget(valueField, 3);
    row->addWidget(remove);
    // Goes in before the stretch: with two cards count() is 3, so the new card gets index 2.
    // Layout and rows_ thus keep the same order.
    list_->insertWidget(list_->count() - 1, card);
    rows_.append({card, nameField, valueField, remove});
    // The card is captured and not its index, since indices shift: once row 0 is removed, the
    // former row 2 is row 1. The current index is searched for at the click.
    connect(remove, &QToolButton::clicked, this, [this, card] {
        for (int i = 0; i < rows_.size(); ++i)
            if (rows_[i].card == card) return removeParameter(i);
    });
}

void ParameterEditorDialog::addParameter() { appendRow(QString(), QString()); }

// Ignores an index out of range. The row leaves rows_ at once, so handleSave() no longer reads its
// fields.
void ParameterEditorDialog::removeParameter(int row)
{
    if (row < 0 || row >= rows_.size()) return;
    Row r = rows_.takeAt(row);
    r.card->hide();
    // Deferred because the call can come from the click of a button inside this card; the card is
    // hidden first, as it lives on until the event loop deletes it.
    r.card->deleteLater();
}

void ParameterEditorDialog::handleSave()
{
    QueryParameters typed;
    for (const Row& r : rows_) typed.append({r.name->text(), r.value->text()});
    // Set before accept(), which ends exec(): the caller reads the result right after. Rows left
    // blank are passed on as well, and fromRows() settles what becomes of them.
    result_ = QueryParameterCodec::fromRows(typed);
    accept();
}
