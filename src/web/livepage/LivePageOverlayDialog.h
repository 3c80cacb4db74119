#pragma once
#include "core/livepage/LivePageBridge.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>

class QFrame;
class QListView;
class QStringListModel;
class QToolButton;
class QWebEngineView;
class LivePageWebPage;

// One LivePage in a dialog above the current page: the page's HTML with its data, its
// environment and the script bridge in a web view that grows to the page's height (at most
// 0.85 of the window), a close button, and a red dot that opens the list of the page's
// script and load errors. A page may switch the dialog to another LivePage.
//
// Openers show it with `open` (a pop-up route over a 30 % black scrim; a tap outside or Esc
// closes it). It stores nothing when it closes.
class LivePageOverlayDialog : public QWidget {
    Q_OBJECT
public:
    explicit LivePageOverlayDialog(LivePageBridge::Options options, QWidget* parent = nullptr);
    ~LivePageOverlayDialog() override;

    // Shows the dialog on the navigator of `context`; resolves when it has closed.
    static QCoro::Task<void> open(QWidget* context, LivePageBridge::Options options);

    LivePageBridge* bridge() const { return bridge_; }
    QWebEngineView* webView() const { return view_; }
    double webViewHeight() const { return webViewHeight_; }
    bool isLoading() const { return isLoading_; }
    bool isReady() const { return bridge_->isReady(); }
    bool errorPanelShown() const { return showErrorPanel_; }
    QWidget* errorDot() const;
    QWidget* errorPanel() const;
    QStringList shownErrorLines() const; // the lines the panel lists
    QUrl pageUrl() const { return pageUrl_; }
    QRect panelGeometry() const;

    void toggleErrorPanel();
    void copyAllErrors();
    void clearErrors();
    void closeDialog();

Q_SIGNALS:
    // A load was measured (after the first measurement of each load).
    void heightSettled();
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void start();
    void createWebView();
    void loadCurrentPage();
    void onLoadSucceeded();
    void onLoadFailed(const QUrl& url, int code, const QString& description);
    void measure(bool first);
    void setWebViewHeight(double h);
    void relayout();
    void refreshErrors();
    void askToOpenExternally(const QUrl& url);
    double maxHeight() const;

    LivePageBridge* bridge_;
    LivePageWebPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QFrame* panel_;
    QToolButton* closeButton_;
    QWidget* loading_;
    QToolButton* dot_;
    QFrame* errorPanel_;
    QListView* errorList_;
    QStringListModel* errorModel_;
    QUrl pageUrl_;
    double webViewHeight_ = 300.0;
    bool isLoading_ = true;
    bool showErrorPanel_ = false;
    bool askingExternal_ = false;
    int loadGeneration_ = 0;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};
