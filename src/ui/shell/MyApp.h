#pragma once
#include <QWidget>

class Navigator;
class OverlayLayer;
class ToastHost;

// The root view: a 30-px strip that drags the window, the root navigator below it and the
// overlay layer above both. It registers the named routes "/" (home) and "/role_update_ai",
// applies the dark theme of the seed colour, and rebuilds every text and colour binding when
// the theme colour or the UI language changes (pages, routes and the selected tab survive);
// a notice of the colour and language it already shows changes nothing.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(quint32 seedColor, QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return navigator_; }
    OverlayLayer* overlay() const { return overlay_; }
    int rebuildCount() const { return rebuilds_; }

    // The page of "/role_update_ai" until the role update assistant exists.
    static QWidget* buildRoleUpdateAIPage(const QVariant& arguments);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void rebuild();
    void fadeFromCurrentLook();
    // The chosen locale and the language the views show: what a language change must change.
    static QString languageKey();

    Navigator* navigator_;
    OverlayLayer* overlay_;
    ToastHost* toast_;
    quint32 seed_;
    QString builtLanguage_;
    int rebuilds_ = 0;
};

// The strip along the top that moves the window while the pointer drags in it.
class DragStrip : public QWidget {
    Q_OBJECT
public:
    explicit DragStrip(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* e) override;
};
