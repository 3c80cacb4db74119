#pragma once
#include "core/common/Json.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLineEdit;

// A small editor for one API configuration (name, key, base address, models) used until the
// full provider configuration dialog is available. Calls `onSave` with the whole configuration
// (a fresh id for a new one, never `isActive`) when the form is valid, then closes.
class ApiConfigStandInDialog : public QDialog {
    Q_OBJECT
public:
    ApiConfigStandInDialog(const std::optional<Json>& config, std::function<void(Json)> onSave, QWidget* parent);
    QLineEdit* field(const char* key) const;

private:
    void submit();
    Json config_;
    std::function<void(Json)> onSave_;
    QList<QPair<QString, QLineEdit*>> fields_;
};
