#pragma once
#include <QAccessibleWidget>
#include <QHash>

class StoryLineView;

// What assistive technology reads of a story: the reader draws its lines without a widget per
// line, so the view answers for every revealed line itself: one child per line, in reading
// order, named by its speaker ("Narration" for narration) with the line's text, as drawn without
// its Markdown marks, as its value and its text interface. A line stays the same child while
// lines are revealed, rewritten or deleted around it.
class StoryLineAccessible : public QAccessibleWidget {
public:
    explicit StoryLineAccessible(StoryLineView* view);
    ~StoryLineAccessible() override;

    // Makes Qt answer with this class for every StoryLineView (once per process).
    static void install();

    QAccessible::Role role() const override { return QAccessible::List; }
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    StoryLineView* view() const;
    mutable QHash<QString, QAccessible::Id> lines_; // line key -> its child's interface
};
