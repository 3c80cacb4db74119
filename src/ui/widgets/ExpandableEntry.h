#pragma once
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// A settings entry that folds open: a clickable header (its title, what the entry shows of its
// values, an arrow) and, while open, a body of rows under it. Both are built anew on every
// change, since they show the values; the open state survives.
class ExpandableEntry : public QWidget {
    Q_OBJECT
public:
    bool expanded() const { return expanded_; }
    void setExpanded(bool on);

protected:
    explicit ExpandableEntry(QWidget* parent);
    // Builds the header and, when open, the body again; subclasses call it once their values are set.
    void rebuild();
    virtual QString title() const = 0;
    // What stands between the title and the arrow.
    virtual void fillHeader(QWidget* header, QHBoxLayout* row) = 0;
    virtual void fillBody(QWidget* body, QVBoxLayout* column) = 0;

    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr; // none while folded

private:
    bool expanded_ = false;
    QVBoxLayout* layout_;
};
