#pragma once
// The window a page benchmark opens its pages in: a navigator the size of a narrow desktop
// window over a home page, shown, so that pages are laid out and painted as the user sees them.
#include "ui/framework/Navigator.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVariant>
#include <QWidget>

struct BenchWindow {
    QWidget window;
    Navigator* nav = new Navigator(&window);
    BenchWindow()
    {
        window.resize(480, 900);
        nav->resize(480, 900);
        Navigator::setRoot(nav);
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) { return new QLabel(QStringLiteral("home")); });
        auto t = nav->pushNamed(QStringLiteral("/"));
        window.show();
        QCoreApplication::processEvents();
    }
};

// One window for the whole program.
inline BenchWindow& benchScreen()
{
    static BenchWindow w;
    return w;
}

inline void benchSettle()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}
