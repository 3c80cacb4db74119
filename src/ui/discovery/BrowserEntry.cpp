#include "ui/discovery/BrowserEntry.h"

#include "ui/livepage/LivePageOverlay.h"

namespace {
BrowserEntry::Builder& builder()
{
    static BrowserEntry::Builder b = nullptr;
    return b;
}
}

void BrowserEntry::provide(Builder b) { builder() = b; }

QWidget* BrowserEntry::create()
{
    if (!LivePageOverlay::loadWebModule()) return LivePageOverlay::unavailablePage();
    return builder() ? builder()() : LivePageOverlay::unavailablePage();
}
