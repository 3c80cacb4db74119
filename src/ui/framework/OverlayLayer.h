#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

// The layer above every route of the root navigator: toasts, the creator ball and panel.
// Widgets added here are children of the window's root view, kept on top of it and told
// when the root view resizes (`placed` is called with the root's rect so each can place
// itself). Clicks fall through everywhere except on the widgets themselves.
class OverlayLayer : public QObject {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget* host);
    // The root view's layer; null while the window does not exist.
    static OverlayLayer* root();
    static void setRoot(OverlayLayer* layer);

    using Placer = std::function<void(QWidget* w, const QRect& area)>;
    void add(QWidget* w, Placer placer, int z = 0);
    void remove(QWidget* w);
    QWidget* host() const { return host_; }
    void relayout();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    struct Item {
        QPointer<QWidget> w;
        Placer place;
        int z;
    };
    QWidget* host_;
    QList<Item> items_;
};
