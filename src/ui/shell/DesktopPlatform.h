#pragma once
#include "core/platform/Platform.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

// The window seam over the application's top-level widget. Moves and resizes are reported
// as ended once the window has been still for a moment; a new frame of the window manager as
// soon as the window sees it (after it is shown, moved or resized).
class WidgetWindowBackend : public WindowBackend {
    Q_OBJECT
public:
    explicit WidgetWindowBackend(QWidget* window);
    QSize size() override;
    QPoint position() override;
    QMargins frameMargins() override;
    void setSize(const QSize& size) override;
    void setPosition(const QPoint& topLeft) override;
    void center() override;
    void setAlwaysOnTop(bool onTop) override;
    bool isAlwaysOnTop() override;
    void showAndFocus() override;
    void startDragging() override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QPointer<QWidget> window_;
    QTimer moveTimer_;
    QTimer resizeTimer_;
    void noticeFrame();

    bool shown_ = false;
    QMargins frame_;
};

// The desktop's sharer: files are saved where the user chooses through the file-picker seam,
// texts go to the clipboard.
std::unique_ptr<Sharer> makeDesktopSharer();

// Installs every real seam (the widget ones and the core ones) for the application.
void installDesktopPlatform(QWidget* window);
