#pragma once
// The list of provider presets offered by the API configuration dialog.
#include "core/ai/ApiProvider.h"

#include <QDialog>
#include <optional>

class QListWidget;

class ProviderPickerDialog : public QDialog {
    Q_OBJECT
public:
    // `showAll` false: the short list only.
    explicit ProviderPickerDialog(bool showAll, QWidget* parent = nullptr);

    QList<ApiProviderPreset> presets() const { return presets_; }
    QListWidget* list() const { return list_; }
    void choose(int row);
    std::optional<ApiProviderPreset> chosen() const { return chosen_; }

    // Shows the picker and gives the chosen preset, or none when it was closed.
    static std::optional<ApiProviderPreset> pick(QWidget* parent, bool showAll);

private:
    QList<ApiProviderPreset> presets_;
    QListWidget* list_;
    std::optional<ApiProviderPreset> chosen_;
};
