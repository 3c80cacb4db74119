#pragma once
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;
class QVariantAnimation;

// What a background picture draws in its place while it loads or after it failed: nothing, or
// an icon on a filled area (colours are roles of the theme, read at every drawing).
struct BackgroundDecoration {
    QString icon;                 // LineIcons name; empty draws nothing
    QString iconRole = "outline"; // colour roles of AppTheme::scheme()
    QString fillRole = "surfaceContainerHighest";
    bool isNone() const { return icon.isEmpty(); }
    void paint(QPainter& p, const QRect& area) const;
};

// A picture given as a stored path ("rel://", "file://", an absolute path) or a web address,
// drawn covering an area at an opacity. A local file is looked up at every drawing, so a file
// deleted while shown turns into the error view; web pictures come through the process's
// RemoteImageCache (http and https only, with its size cap). Widgets that draw a picture as
// one of their layers hold one of these; BackgroundImage is the widget of its own.
class BackgroundPicture : public QObject {
    Q_OBJECT
public:
    enum class Shown { nothing, placeholder, picture, error };

    explicit BackgroundPicture(QObject* parent = nullptr);
    void setSource(const QString& source);
    QString source() const { return source_; }
    void setOpacity(double opacity) { opacity_ = opacity; }
    double opacity() const { return opacity_; }
    void setPlaceholder(BackgroundDecoration d) { placeholder_ = std::move(d); }
    void setErrorView(BackgroundDecoration d) { error_ = std::move(d); }

    // What a drawing now shows (a web picture not yet asked for is asked for).
    Shown shown();
    // The picture itself when shown() is `picture`, else a null image.
    QImage image();
    void paint(QPainter& p, const QRect& area);
    // A web picture that arrives after its placeholder was drawn fades in over this time while
    // the placeholder fades out; one already at hand is drawn at once.
    static constexpr int kFadeMs = 300;
    bool isFading() const;
    // The running fade (null before the first one), for tests to hold at a moment.
    QVariantAnimation* fade() const { return fade_; }
    // Draws `image` scaled to cover `area`, centred and clipped to it.
    static void paintCover(QPainter& p, const QRect& area, const QImage& image, double opacity);

Q_SIGNALS:
    void changed(); // a web picture arrived or failed

private:
    static bool isWeb(const QString& source);
    void startFade();
    QImage localImage();
    QString source_;
    double opacity_ = 1.0;
    BackgroundDecoration placeholder_;
    BackgroundDecoration error_;
    QString loadedPath_;
    QDateTime loadedStamp_;
    QImage loaded_;
    bool watching_ = false;
    bool placeholderDrawn_ = false; // the current web source was waited for on screen
    QVariantAnimation* fade_ = nullptr;
};

class BackgroundImage : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundImage(QWidget* parent = nullptr);
    BackgroundPicture* picture() const { return picture_; }
    void setSource(const QString& source);
    BackgroundPicture::Shown shown() const { return picture_->shown(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BackgroundPicture* picture_;
};
