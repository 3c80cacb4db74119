#pragma once
#include <QUrl>

// Where a LivePage may go. Pages stay local: the page itself, about:, data: and blob:
// addresses open inside the panel; a web link the user clicks may open in the system browser
// after a question; everything else (file:, other schemes, other pages of our scheme,
// navigations a script starts towards the web) is refused.
class LivePageNavigation {
public:
    LivePageNavigation() = delete;

    enum class Decision { allow, block, askExternal };
    // `pageUrl` is the address the overlay serves the current page under.
    static Decision decide(const QUrl& url, bool linkClicked, const QUrl& pageUrl);
};
