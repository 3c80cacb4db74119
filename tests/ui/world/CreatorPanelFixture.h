#pragma once
// The creator's floating panel in a window of its own: the host the world pages open in.
#include "ui/creator/FloatingPanelDialog.h"

#include <QCoreApplication>
#include <QWidget>

// Lets queued events (page changes, deferred loads) run.
inline void settleEvents()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct CreatorPanel {
    QWidget host;
    FloatingPanelDialog* panel;
    CreatorPanel()
    {
        host.resize(900, 900);
        panel = new FloatingPanelDialog(&host);
        panel->setGeometry(0, 0, 800, 850);
        host.show();
        panel->show();
    }
    CreatorNavigator* nav() { return panel->navigator(); }
    // The page on top once events have settled; null when it is not a T.
    template <class T>
    T* top()
    {
        settleEvents();
        return qobject_cast<T*>(nav()->currentPage());
    }
    // Pushes `page` (the panel takes it) without waiting for its result and lets it show.
    template <class T>
    T* open(T* page)
    {
        {
            auto shown = nav()->push(page);
            Q_UNUSED(shown);
        }
        settleEvents();
        return page;
    }
};
