#include "ui/framework/OverlayLayer.h"

#include <QEvent>
#include <algorithm>

namespace {
QPointer<OverlayLayer>& rootLayer()
{
    static QPointer<OverlayLayer> l;
    return l;
}
}

OverlayLayer::OverlayLayer(QWidget* host) : QObject(host), host_(host) { host->installEventFilter(this); }

OverlayLayer* OverlayLayer::root() { return rootLayer(); }
void OverlayLayer::setRoot(OverlayLayer* layer) { rootLayer() = layer; }

void OverlayLayer::add(QWidget* w, Placer placer, int z)
{
    remove(w);
    w->setParent(host_);
    items_.append({w, std::move(placer), z});
    std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.z < b.z; });
    relayout();
}

void OverlayLayer::remove(QWidget* w)
{
    items_.erase(std::remove_if(items_.begin(), items_.end(), [w](const Item& i) { return !i.w || i.w == w; }),
                 items_.end());
}

void OverlayLayer::relayout()
{
    for (const Item& i : items_) {
        // An item that has gone elsewhere for a while (the ball under a dialog, a message over
        // a dialog window) places itself there.
        if (!i.w || i.w->parentWidget() != host_) continue;
        if (i.place) i.place(i.w, host_->rect());
        i.w->raise();
    }
}

bool OverlayLayer::eventFilter(QObject* o, QEvent* e)
{
    if (o == host_ && (e->type() == QEvent::Resize || e->type() == QEvent::ChildAdded || e->type() == QEvent::Show))
        relayout();
    return QObject::eventFilter(o, e);
}
