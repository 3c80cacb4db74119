#pragma once
#include "ui/widgets/ExpandableEntry.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;
class QLineEdit;
class QLabel;
class QStackedWidget;
class QPushButton;
class QListWidget;
class FontManagerService;

// The expandable entry in which a settings page chooses the fonts of normal, italic and bold
// chat text. Every choice is reported as (font name, custom flag); the flag is false exactly
// for the marker "Default".
class TextStyleFontSelector : public ExpandableEntry {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString&, bool)>;
    struct Params {
        QString title;
        QString normalFont = QStringLiteral("Default");
        QString italicFont = QStringLiteral("Default");
        QString boldFont = QStringLiteral("Default");
        bool showItalic = false;
        bool showBold = false;
        Callback onNormalChanged, onItalicChanged, onBoldChanged;
    };
    explicit TextStyleFontSelector(Params params, QWidget* parent = nullptr);

    void setParams(Params params);
    QStringList presetFonts() const { return fonts_; }
    QStringList customFonts() const { return customFonts_; }
    bool isLoading() const { return loading_; }
    QStringList collapsedSamples() const; // object names of the samples shown
    QList<QPushButton*> rowButtons() const;

    static QString displayNameOf(const QString& font, const QString& defaultName);
    // Where the system font list comes from; tests make it fail.
    static void setSystemFontSourceForTests(std::function<std::optional<QStringList>()> fn);

    void loadSystemFonts();
    void loadCustomFonts();

protected:
    QString title() const override { return p_.title; }
    void fillHeader(QWidget* header, QHBoxLayout* row) override;
    void fillBody(QWidget* body, QVBoxLayout* column) override;

private:
    void openRow(int row);

    Params p_;
    QStringList fonts_;
    QStringList customFonts_;
    bool loading_ = false;
};

// The full-window font picker: preset, typed and custom fonts with a live preview.
class FontPickerDialog : public QDialog {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString currentFont;
        QString defaultFont = QStringLiteral("Default");
        QStringList fonts;
        QStringList customFonts;
        bool isLoading = false;
        std::function<void(const QString&)> onReset;
        std::function<void()> onCustomFontsChanged;
    };
    FontPickerDialog(Params params, QWidget* parent = nullptr);

    // The font it closed with; none for the close button and Cancel.
    std::optional<QString> chosen() const { return chosen_; }
    QString previewFont() const { return previewFont_; }
    QString effectivePreviewFont() const { return previewFont_.isEmpty() ? p_.currentFont : previewFont_; }
    int selectedTab() const { return tab_; }
    void selectTab(int tab);
    void setPreviewFont(const QString& f);
    QLineEdit* manualField() const { return manual_; }
    QListWidget* presetList() const { return presetList_; }
    QListWidget* customList() const { return customList_; }
    QStringList localCustomFonts() const { return localCustomFonts_; }
    QLabel* preview() const { return preview_; }

    void titleBarReset();
    void resetToDefault();
    void confirm();
    void addCustomFont();
    void deleteCustomFont(const QString& family);

    // The picked font file (empty: cancelled) and the delete question; tests replace them.
    static void setFilePickerForTests(std::function<QString()> fn);
    static void setConfirmForTests(std::function<bool(const QString&)> fn);

private:
    void rebuildLists();
    void refreshPreview();

    Params p_;
    QString previewFont_;
    int tab_ = 0;
    std::optional<QString> chosen_;
    QStringList localCustomFonts_;
    QStackedWidget* pages_;
    QList<QPushButton*> tabButtons_;
    QListWidget* presetList_;
    QLineEdit* manual_;
    QListWidget* customList_;
    QWidget* customEmpty_;
    QLabel* preview_;
};
