#pragma once
#include <QString>

class QWidget;

// Opens a link tapped in a message: web and mail links in the user's programs at once, any
// other kind only after the user agreed (a message may carry links that start programs).
// A link that cannot be opened is only logged.
class LinkOpener {
public:
    LinkOpener() = delete;
    static void open(const QString& href, QWidget* context);
};
