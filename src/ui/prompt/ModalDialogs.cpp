/*
 * Each question is a QDialog on the stack, run with exec(), which blocks the caller in a nested
 * event loop until the dialog ends. Its buttons end it through accept() or reject(), and an end
 * without an accept, such as Escape or closing the window, comes back as no or as none. The inner
 * widgets are children of the dialog and go with it on return. The lambdas may refer to locals,
 * since those stay in scope while exec() runs.
 */
#include "ui/prompt/ModalDialogs.h"

#include "core/common/KivelError.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/HeadingLabel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool ModalDialogs::ask(QWidget* parent, const QString& title, const QStringList& lines, const QString& noText,
                       const QString& yesText)
{
    QDialog d(parent);
    QVBoxLayout* col = HeadingLabel::titledDialog(&d, title);
    for (const QString& line : lines) {
        auto* l = new QLabel(line, &d);
        l->setWordWrap(true);
        col->addWidget(l);
    }
    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* no = buttons->addButton(noText, QDialogButtonBox::RejectRole);
    QPushButton* yes = buttons->addButton(yesText, QDialogButtonBox::AcceptRole);
    // The roles place the buttons but close nothing by themselves: the box's own accepted() and
    // rejected() signals are not connected, so each button is tied to the dialog here.
    QObject::connect(no, &QPushButton::clicked, &d, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, &d, &QDialog::accept);
    col->addWidget(buttons);
    return d.exec() == QDialog::Accepted;
}

std::optional<int> ModalDialogs::choose(QWidget* parent, const QString& title, const QStringList& entries,
                                        const QString& cancelText)
{
    QDialog d(parent);
    QVBoxLayout* col = HeadingLabel::titledDialog(&d, title);
    // -1 stands for no entry clicked; a click on the third entry leaves 2 here.
    int chosen = -1;
    for (int i = 0; i < entries.size(); ++i) {
        auto* b = new QPushButton(entries[i], &d);
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("text-align:left;padding:10px;"));
        // `i` is copied so that each button keeps its own index; `chosen` is a reference to the
        // local read after exec().
        QObject::connect(b, &QPushButton::clicked, &d, [&d, &chosen, i] {
            chosen = i;
            d.accept();
        });
        col->addWidget(b);
    }
    if (!cancelText.isEmpty()) {
        auto* buttons = new QDialogButtonBox(&d);
        QPushButton* cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
        QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
        col->addWidget(buttons);
    }
    if (d.exec() != QDialog::Accepted || chosen < 0) return std::nullopt;
    return chosen;
}

std::optional<QString> ModalDialogs::askText(QWidget* parent, const QString& title, const QString& label,
                                             const QString& hint, const QString& initial, const QString& cancelText,
                                             const QString& confirmText, std::function<QString(const QString&)> check)
{
    QDialog d(parent);
    d.setMinimumWidth(360);
    QVBoxLayout* col = HeadingLabel::titledDialog(&d, title);
    col->addWidget(new QLabel(label, &d));
    auto* field = new QLineEdit(initial, &d);
    field->setObjectName(QStringLiteral("textField"));
    field->setPlaceholderText(hint);
    col->addWidget(field);
    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
    QPushButton* confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
    col->addWidget(buttons);
    std::optional<QString> result;
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, &d, [&] {
        try {
            // `check` runs before accept(), so if it throws, `result` stays unset and the dialog
            // stays open for another try. Without a `check` the text is returned as typed, even if
            // empty.
            result = check ? check(field->text()) : field->text();
            d.accept();
        } catch (const std::exception& e) {
            // Caught inside the slot because Qt does not support exceptions that pass out of a
            // slot into its event loop.
            UiServices::showError(errorText(e));
        }
    });
    field->setFocus();
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return result;
}
