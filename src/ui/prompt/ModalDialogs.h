#pragma once
// Small modal questions of the configuration editors: yes/no, a choice among entries, a name.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

class ModalDialogs {
public:
    // True only for the yes button; closing the dialog otherwise counts as no.
    static bool ask(QWidget* parent, const QString& title, const QStringList& lines, const QString& noText,
                    const QString& yesText);
    // The index of the chosen entry, or none. `cancelText` empty: no button row.
    static std::optional<int> choose(QWidget* parent, const QString& title, const QStringList& entries,
                                     const QString& cancelText = QString());
    // A one-field dialog. `check` turns the typed text into the result or throws KivelError,
    // whose message is shown while the dialog stays open. None for Cancel or closing.
    static std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                          const QString& hint, const QString& initial, const QString& cancelText,
                                          const QString& confirmText, std::function<QString(const QString&)> check);
};
