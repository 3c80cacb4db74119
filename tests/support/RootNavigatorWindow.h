#pragma once
// A shown window whose navigator is the root one while the window lives.
#include "ui/framework/Navigator.h"

#include <QSize>
#include <QWidget>

struct RootNavigatorWindow {
    QWidget window;
    Navigator* nav;
    explicit RootNavigatorWindow(QSize size) : nav(new Navigator(&window))
    {
        window.resize(size);
        nav->resize(size);
        Navigator::setRoot(nav);
        window.show();
    }
    ~RootNavigatorWindow() { Navigator::setRoot(nullptr); }
};
