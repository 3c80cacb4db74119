#pragma once
#include "ui/widgets/ExpandableEntry.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class ColorSwatch;

// The expandable entry in which a settings page chooses the colours of one kind of chat text:
// normal, italic and bold text, and the blockquote and nickname backgrounds. Every change is
// reported as (colour, custom flag): true for a confirmed colour, false for a reset.
class TextStyleColorSelector : public ExpandableEntry {
    Q_OBJECT
public:
    using Callback = std::function<void(const QColor&, bool)>;
    struct Params {
        QString title;
        QColor normalColor, italicColor, boldColor;
        bool showItalic = false;
        bool showBold = false;
        Callback onNormalChanged, onItalicChanged, onBoldChanged;
        QColor blockquoteBackgroundColor;
        Callback onBlockquoteBackgroundChanged;
        QColor nicknameBackgroundColor;
        Callback onNicknameBackgroundChanged;
    };
    explicit TextStyleColorSelector(Params params, QWidget* parent = nullptr);

    // The caller rebuilds with the stored values; the expanded state survives.
    void setParams(Params params);
    QList<ColorSwatch*> collapsedSwatches() const;
    QList<ColorSwatch*> rowSwatches() const;

    // The colour dialog; tests replace it. Arguments: title, current, default, reset callback.
    using PickerFn = std::function<std::optional<QColor>(QWidget*, const QString&, const QColor&, const QColor&,
                                                          std::function<void(const QColor&)>)>;
    static void setPickerForTests(PickerFn fn);

protected:
    QString title() const override { return p_.title; }
    void fillHeader(QWidget* header, QHBoxLayout* row) override;
    void fillBody(QWidget* body, QVBoxLayout* column) override;

private:
    void pickFor(int row);

    Params p_;
};
