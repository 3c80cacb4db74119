#pragma once
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;
class ColorSwatch;

// The expandable entry in which a settings page chooses the colours of one kind of chat text:
// normal, italic and bold text, and the blockquote and nickname backgrounds. Every change is
// reported as (colour, custom flag): true for a confirmed colour, false for a reset.
class TextStyleColorSelector : public QWidget {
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
    bool expanded() const { return expanded_; }
    void setExpanded(bool on);
    QList<ColorSwatch*> collapsedSwatches() const;
    QList<ColorSwatch*> rowSwatches() const;

    // The colour dialog; tests replace it. Arguments: title, current, default, reset callback.
    using PickerFn = std::function<std::optional<QColor>(QWidget*, const QString&, const QColor&, const QColor&,
                                                          std::function<void(const QColor&)>)>;
    static void setPickerForTests(PickerFn fn);

private:
    void rebuild();
    void pickFor(int row);

    Params p_;
    bool expanded_ = false;
    QVBoxLayout* layout_;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
};
