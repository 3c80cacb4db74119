#pragma once
// The creator's floating panel in a window of its own: the host the world pages open in.
#include "ui/creator/FloatingPanelDialog.h"

#include "core/store/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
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

// A picture of one colour stored in the documents folder, as its stored path (the paths are
// set up for this test's folders first).
inline QString storedPicture(const QString& name, QColor color)
{
    PathUtils::init();
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(color);
    img.save(QDir(PathUtils::documentsPath()).filePath(name));
    return QStringLiteral("rel://") + name;
}

// The bounding box of the pixels of `image` within a small distance of `color` (empty when none).
inline QRect colourBox(const QImage& image, QColor color)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 24)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}
