#pragma once
#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QNetworkReply;

// The circular face of a role or persona, drawn from its avatar reference: a stored path
// ("file://", "rel://"), inline picture data ("data:image..." or anything holding "base64"),
// or a web address. Whatever cannot be found or decoded shows the application icon.
class AvatarWidget : public QWidget {
    Q_OBJECT
public:
    enum class Source { defaultPicture, file, inlineData, network };

    explicit AvatarWidget(const QString& avatar = QString(), double size = 40, bool showBorder = false,
                          bool showShadow = false, QWidget* parent = nullptr);

    void setAvatar(const QString& avatar);
    QString avatar() const { return avatar_; }
    double diameter() const { return size_; }
    bool showBorder() const { return showBorder_; }
    bool showShadow() const { return showShadow_; }

    // Which rule the reference falls under.
    static Source sourceOf(const QString& avatar);
    // The Base64 text of an inline reference: behind the first "base64," (up to a second one),
    // else the whole reference.
    static QString inlineBase64(const QString& avatar);

    // The picture drawn now (the default picture while a web picture loads or after a failure).
    QPixmap currentPixmap();
    bool isLoading() const { return loading_; }
    // How many times inline data has been decoded (a redraw of the same reference decodes none).
    int decodeCount() const { return decodes_; }
    static QPixmap defaultPixmap();
    // A web picture for painters that are no AvatarWidget: the picture when fetched, the
    // default picture after a failure, else null while `whenDone` waits for the fetch.
    static QPixmap networkPicture(const QString& url, std::function<void()> whenDone);

    // For views that draw many avatars without a widget each (list rows): the picture of a
    // reference now, cut to `sizePx` device pixels (files and inline data decoded in the
    // background, web pictures fetched once per address; the default face until then, and
    // `view` is painted again when the picture arrives), and the round drawing of a picture
    // with the optional ring and shadow.
    static QPixmap pixmapFor(const QString& avatar, int sizePx, QWidget* view);
    static void paintPicture(QPainter& p, const QRectF& circle, const QPixmap& pm, bool border, bool shadow,
                             bool loading = false, double progress = -1);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap resolve();
    void fetch(const QString& url);
    static void startFetch(const QString& url);

    QString avatar_;
    double size_;
    bool showBorder_;
    bool showShadow_;
    // The inline-data cache: last bytes decoded, their picture, and the reference they came from.
    QByteArray cachedBytes_;
    QPixmap cachedPixmap_;
    QString cachedReference_;
    int decodes_ = 0;
    bool loading_ = false;
    qint64 received_ = 0, expected_ = 0;
};
