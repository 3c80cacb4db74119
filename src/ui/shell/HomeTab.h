#pragma once
#include <QString>
#include <QStringList>

// What the home screen asks of its tab pages. A tab page derives from QWidget and from this;
// the home screen calls refreshTab after the user switches to the tab, and hands Discovery's
// import requests to the Roles and Story pages.
class HomeTab {
public:
    virtual ~HomeTab() = default;
    virtual void refreshTab() {}
    virtual void importFromUrl(const QString& url) { (void)url; }        // the Roles tab
    virtual void importFromUrls(const QStringList& urls) { (void)urls; } // the Story tab
};
