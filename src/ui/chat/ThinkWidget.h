#pragma once
#include <QColor>
#include <QWidget>
#include <optional>

class QLabel;
class BusySpinner;
class FoldHeader;

// The model's reasoning, folded under a "Thinking" header. It starts folded, shows a spinner
// while the reasoning still streams, and folds again when the reasoning ends.
class ThinkWidget : public QWidget {
    Q_OBJECT
public:
    ThinkWidget(std::optional<double> fontSize, std::optional<QColor> textColor, QWidget* parent = nullptr);

    void setThink(const QString& text, bool stillThinking);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!expanded_); }
    bool stillThinking() const { return thinking_; }
    QString shownText() const;
    int idealWidth(int maxWidth) const;

private:
    void refresh();

    std::optional<QColor> textColor_;
    double fontSize_;
    FoldHeader* header_;
    BusySpinner* headerSpinner_;
    QLabel* doneIcon_;
    QWidget* body_;
    QLabel* text_;
    BusySpinner* bodySpinner_;
    QString think_;
    bool thinking_ = false;
    bool expanded_ = false;
};
