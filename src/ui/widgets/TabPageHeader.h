#pragma once
#include <QString>
#include <functional>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

// The frame of a home tab's list page: the page surface as one column, and at its top a title
// bar with the large title; the page adds its buttons to the bar and its body to the column.
class TabPageHeader {
public:
    TabPageHeader() = delete;
    struct Frame {
        QVBoxLayout* column;
        QHBoxLayout* bar;
    };
    // `title` is read again when the language changes.
    static Frame create(QWidget* page, std::function<QString()> title);
};
