#pragma once
#include <QAccessible>
#include <QRect>
#include <QString>
#include <algorithm>

// The read-only text interface over a spoken text (a message, a story line): what a reader
// reads, reads by words and lines, and spells. Nothing can be selected or moved in it.
class SpokenTextInterface : public QAccessibleTextInterface {
public:
    virtual QString spoken() const = 0;
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // The text from `start` up to `end`; an `end` of -1 is the end of the text.
    QString text(int start, int end) const override
    {
        const QString c = spoken();
        start = std::clamp(start, 0, int(c.size()));
        end = end < 0 ? int(c.size()) : std::clamp(end, start, int(c.size()));
        return c.mid(start, end - start);
    }
    int characterCount() const override { return int(spoken().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }
};
