#pragma once
#include "core/common/Json.h"
#include "core/discovery/BrowserBookmarks.h"
#include "core/discovery/BrowserDownload.h"
#include "core/discovery/BrowserHistory.h"
#include "ui/framework/Navigator.h"

#include <memory>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWidget>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWebChannel;
class QWebEngineDownloadRequest;
class QWebEngineView;
class QVariantAnimation;

// The handlers our injected scripts call. The channel carrying them exists only in the
// scripts' own world, so the site's scripts cannot reach them.
class BrowserHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void imageToCard(const QString& pictureUrl) { Q_EMIT imageToCardRequested(pictureUrl); }
    Q_INVOKABLE void scrollEvent(const QString& direction) { Q_EMIT scrollRequested(direction); }
    Q_INVOKABLE void downloadData(const QVariantMap& message) { Q_EMIT downloadDataReceived(message); }

Q_SIGNALS:
    void imageToCardRequested(const QString& pictureUrl);
    void scrollRequested(const QString& direction);
    void downloadDataReceived(const QVariantMap& message);
};

// The browser's web page: navigations to ".png" and ".json" addresses become card downloads.
class BrowserWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserWebPage(QWebEngineProfile* profile, QObject* parent);
    // The next navigation to `url` goes ahead (a card download of it failed).
    void allowOnce(const QUrl& url) { allowOnce_ = url; }

Q_SIGNALS:
    void cardDownloadRequested(const QUrl& url);
    // A navigation to an address of another program's scheme, refused.
    void foreignSchemeRefused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QUrl allowOnce_;
};

// A one-tab web browser for picture and card sites: a home view (address field, common
// websites, recent visits) and a browsing view (a bar of navigation buttons over one web
// view). Card files it meets open the role editor; other downloads are kept in a folder.
class BrowserPage : public QWidget, public LeaveGuard {
    Q_OBJECT
public:
    explicit BrowserPage(QWidget* parent = nullptr);
    ~BrowserPage() override;

    // Formats the text and shows it in the browsing view; "" changes nothing.
    void loadUrl(const QString& text);
    void goHome();
    // In the browsing view a back request goes back in the page or returns home; the page
    // itself closes only from the home view.
    QCoro::Task<bool> canLeave() override;
    void addBookmark();
    void toggleDesktopMode();
    void copyLink();
    void reload();
    void openBookmarkManager();
    void openHistoryManager();
    void setAppBarVisible(bool visible);

    QCoro::Task<void> handleDownloadRequest(QString address, QString disposition, QString mimeType, QString suggestedName = QString());
    QCoro::Task<void> processDownloadedData(BrowserDownload::File file);
    QCoro::Task<void> openRoleConfigWithImportedData(std::optional<QString> pictureFile, Json card);
    void handleDownloadData(const QVariantMap& message);
    void showImageDialog(const QString& pictureUrl);
    QCoro::Task<void> navigateToImageToCard(QString pictureUrl);

    // State and parts, for tests.
    bool isBrowsing() const { return showWebView_; }
    bool isLoading() const { return isLoading_; }
    bool isDesktopMode() const { return isDesktopMode_; }
    bool isAppBarVisible() const { return isAppBarVisible_; }
    bool canGoBack() const { return canGoBack_; }
    bool canGoForward() const { return canGoForward_; }
    QString currentUrl() const { return currentUrl_; }
    QString pageTitle() const { return pageTitle_; }
    const BrowserBookmarks& bookmarks() const { return bookmarks_; }
    const BrowserHistory& history() const { return history_; }
    QLineEdit* addressField() const { return address_; }
    QToolButton* visitButton() const { return visit_; }
    QWebEngineView* webView() const;
    QWidget* homeView() const { return home_; }
    QLabel* titleLabel() const { return title_; }
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    int bookmarkTileCount() const;
    int recentVisitCount() const;
    // The scripts run after every load, in order, each in its world.
    struct PageScript {
        QString source;
        quint32 world;
    };
    static QList<PageScript> afterLoadScripts(const QString& url, bool desktopMode, const QString& buttonLabel);
    // A failed load: logged, and the social site's app redirect answered with its mobile pages.
    void handleLoadError(const QString& description, const QUrl& url);
    QString lastLoadError() const { return lastLoadError_; }
    QWidget* appBar() const { return appBar_; }
    QWidget* appBarSlot() const { return appBarSlot_; }
    // The script that collects the text around the picture at `pictureUrl` (null when none).
    static QString imageContextScript(const QString& pictureUrl);
    // The bar's title: the page's own title; for a page without one, "Loading..." while it
    // loads, then its host (its whole address where it has no host).
    static QString barTitle(const QString& pageTitle, const QString& url, bool loading);

Q_SIGNALS:
    // A load finished and the after-load scripts ran.
    void pageSettled(const QString& url);
    void downloadHandled();

private:
    void buildHome();
    void buildBrowsing();
    void refreshHome();
    void refreshTitle();
    void ensureWebView();
    void discardWebView();
    void onLoadFinished(bool ok);
    void updateNavigationButtons();
    void readTitleAndUrl();
    void runAfterLoad();
    void onDownloadRequested(QWebEngineDownloadRequest* download);
    void onCardNavigation(const QUrl& url);
    QCoro::Task<void> downloadFromNavigation(QUrl url);
    // Awaits one download; a failure becomes the "Download failed" toast. Gives whether it
    // went through.
    QCoro::Task<bool> reportingFailure(QCoro::Task<void> download);
    QCoro::Task<void> processMessage(QVariantMap message);
    // Pushes a bookmark or history manager; one that closes with an address loads it.
    void openManager(QWidget* manager);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void placeAppBar();

    BrowserBookmarks bookmarks_;
    BrowserHistory history_;
    bool isLoading_ = false;
    QString currentUrl_;
    QString pageTitle_;
    double progress_ = 0.0;
    bool showWebView_ = false;
    bool canGoBack_ = false;
    bool canGoForward_ = false;
    bool isAppBarVisible_ = true;
    bool isDesktopMode_ = false;
    bool ignoreNextFailedLoad_ = false;

    QStackedWidget* stack_ = nullptr;
    QWidget* home_ = nullptr;
    QLineEdit* address_ = nullptr;
    QToolButton* visit_ = nullptr;
    QWidget* tilesBox_ = nullptr;
    QGridLayout* tiles_ = nullptr;
    QWidget* recentBox_ = nullptr;
    QVBoxLayout* recent_ = nullptr;

    QWidget* browsing_ = nullptr;
    QWidget* appBarSlot_ = nullptr;
    QWidget* appBar_ = nullptr;
    QVariantAnimation* appBarAnimation_ = nullptr;
    double appBarOffset_ = 0.0; // 0 in place, 1 a whole height up
    QString lastLoadError_;
    QLabel* title_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QVBoxLayout* browsingColumn_ = nullptr;
    QPointer<QWebEngineView> view_;
    QPointer<BrowserWebPage> page_;
    BrowserHost* host_ = nullptr;
    QWebChannel* channel_ = nullptr;
    // Expires before the widget base class deletes the web view, whose page answers pending
    // scripts as it goes.
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};
