#include "ui/roles/AvatarWidget.h"
#include "core/util/UntrustedImage.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"
#include "core/store/PathUtils.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/PictureThumbnails.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QSet>
#include <QUrl>

namespace {
// The network picture cache: pictures fetched once per address for the whole process.
struct NetCache {
    QHash<QString, QPixmap> pictures;
    QSet<QString> failed;
    QHash<QString, QList<QPointer<AvatarWidget>>> waiting;
    QHash<QString, QList<std::function<void()>>> listeners; // painters without a widget (list rows)
    QSet<QString> underWay;
};
NetCache& netCache()
{
    static NetCache c;
    return c;
}
QNetworkAccessManager* nam()
{
    static QPointer<QNetworkAccessManager> n;
    if (!n) n = new QNetworkAccessManager(qApp);
    return n;
}
const bool registered = (TestReset::add([] {
    netCache().pictures.clear();
    netCache().failed.clear();
    netCache().waiting.clear();
    netCache().listeners.clear();
    netCache().underWay.clear();
}), true);

constexpr qint64 kMaxPictureBytes = 20 * 1024 * 1024;

int shadowPad(bool shadow) { return shadow ? 12 : 0; }
}

AvatarWidget::AvatarWidget(const QString& avatar, double size, bool showBorder, bool showShadow, QWidget* parent)
    : QWidget(parent), avatar_(avatar), size_(size), showBorder_(showBorder), showShadow_(showShadow)
{
    const int pad = shadowPad(showShadow_);
    setFixedSize(int(size_) + 2 * pad, int(size_) + 2 * pad + (showShadow_ ? 4 : 0));
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize AvatarWidget::sizeHint() const { return size(); }

void AvatarWidget::setAvatar(const QString& avatar)
{
    if (avatar == avatar_) return;
    avatar_ = avatar;
    // A new reference empties the inline-data cache.
    cachedBytes_.clear();
    cachedPixmap_ = QPixmap();
    cachedReference_.clear();
    loading_ = false;
    update();
}

AvatarWidget::Source AvatarWidget::sourceOf(const QString& avatar)
{
    if (avatar.isEmpty()) return Source::defaultPicture;
    if (avatar.startsWith(QLatin1String("file://")) || avatar.startsWith(QLatin1String("rel://"))) return Source::file;
    if (avatar.startsWith(QLatin1String("data:image")) || avatar.contains(QLatin1String("base64"))) return Source::inlineData;
    return Source::network;
}

QString AvatarWidget::inlineBase64(const QString& avatar)
{
    const QLatin1String marker("base64,");
    const int at = avatar.indexOf(marker);
    if (at < 0) return avatar;
    const int from = at + marker.size();
    const int next = avatar.indexOf(marker, from);
    return next < 0 ? avatar.mid(from) : avatar.mid(from, next - from);
}

namespace {
// The application icon in the theme's colour: its gold disc takes the primary colour, the
// dark ground and letter stay (each pixel keeps its place between the two).
QPixmap themedIcon(const QPixmap& icon, const QColor& primary)
{
    const QColor ground(43, 43, 58), gold(212, 175, 55);
    const double dr = gold.red() - ground.red(), dg = gold.green() - ground.green(), db = gold.blue() - ground.blue();
    const double len2 = dr * dr + dg * dg + db * db;
    QImage img = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = row[x];
            const double t = std::clamp(((qRed(px) - ground.red()) * dr + (qGreen(px) - ground.green()) * dg
                                         + (qBlue(px) - ground.blue()) * db) / len2,
                                        0.0, 1.0);
            auto mix = [t](int a, int b) { return int(std::lround(a + t * (b - a))); };
            row[x] = qRgba(mix(ground.red(), primary.red()), mix(ground.green(), primary.green()),
                           mix(ground.blue(), primary.blue()), qAlpha(px));
        }
    }
    return QPixmap::fromImage(img);
}
}

QPixmap AvatarWidget::defaultPixmap()
{
    // One picture per theme colour: the default avatar follows a change of theme.
    const QString key = QStringLiteral("kivel-default-avatar-%1").arg(AppTheme::seed(), 8, 16, QLatin1Char('0'));
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    pm.load(AppPaths::asset(QStringLiteral("icon.png")));
    if (!pm.isNull()) pm = themedIcon(pm, AppTheme::color(AppTheme::scheme().primary));
    if (pm.isNull()) {
        // Without the asset, a neutral disc keeps the layout readable.
        pm = QPixmap(64, 64);
        pm.fill(QColor(0xFF9E9E9E));
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

QPixmap AvatarWidget::resolve()
{
    switch (sourceOf(avatar_)) {
    case Source::defaultPicture: return defaultPixmap();
    case Source::file: {
        const QString path = PathUtils::getAbsolutePath(avatar_);
        QPixmap pm;
        if (path.isEmpty()) return defaultPixmap();
        if (!QPixmapCache::find(path, &pm)) {
            pm = QPixmap::fromImage(UntrustedImage::decodeFile(path));
            if (pm.isNull()) return defaultPixmap();
            QPixmapCache::insert(path, pm);
        }
        return pm;
    }
    case Source::inlineData: {
        if (cachedReference_ == avatar_ && !cachedPixmap_.isNull()) return cachedPixmap_;
        const QByteArray bytes = QByteArray::fromBase64(inlineBase64(avatar_).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        QPixmap pm;
        if (!bytes.isEmpty()) pm = QPixmap::fromImage(UntrustedImage::decode(bytes));
        if (pm.isNull()) return defaultPixmap();
        ++decodes_;
        cachedBytes_ = bytes;
        cachedPixmap_ = pm;
        cachedReference_ = avatar_;
        return pm;
    }
    case Source::network: {
        NetCache& c = netCache();
        if (auto it = c.pictures.constFind(avatar_); it != c.pictures.constEnd()) {
            loading_ = false;
            return *it;
        }
        if (c.failed.contains(avatar_)) {
            loading_ = false;
            return defaultPixmap();
        }
        fetch(avatar_);
        return defaultPixmap();
    }
    }
    return defaultPixmap();
}

void AvatarWidget::fetch(const QString& url)
{
    NetCache& c = netCache();
    loading_ = true;
    auto& waiters = c.waiting[url];
    if (!waiters.contains(this)) waiters << QPointer<AvatarWidget>(this);
    startFetch(url);
}

QPixmap AvatarWidget::networkPicture(const QString& url, std::function<void()> whenDone)
{
    NetCache& c = netCache();
    if (auto it = c.pictures.constFind(url); it != c.pictures.constEnd()) return *it;
    if (c.failed.contains(url)) return defaultPixmap();
    if (whenDone) c.listeners[url] << std::move(whenDone);
    startFetch(url);
    return {};
}

void AvatarWidget::startFetch(const QString& url)
{
    NetCache& c = netCache();
    if (c.underWay.contains(url)) return;
    c.underWay.insert(url);

    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    auto finish = [url](const QPixmap& pm) {
        NetCache& cache = netCache();
        if (pm.isNull()) cache.failed.insert(url);
        else cache.pictures.insert(url, pm);
        cache.underWay.remove(url);
        const auto list = cache.waiting.take(url);
        for (const auto& w : list) {
            if (!w) continue;
            w->loading_ = false;
            w->update();
        }
        for (const auto& done : cache.listeners.take(url)) done();
    };
    // Only web pictures are fetched; anything else (a bare path, bare Base64) is no picture.
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        finish(QPixmap());
        return;
    }
    QNetworkRequest req(u);
    req.setTransferTimeout(30000);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = nam()->get(req);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [url, reply](qint64 got, qint64 total) {
        if (got > kMaxPictureBytes || total > kMaxPictureBytes) {
            reply->abort();
            return;
        }
        for (const auto& w : netCache().waiting.value(url)) {
            if (!w) continue;
            w->received_ = got;
            w->expected_ = total;
            w->update();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish] {
        reply->deleteLater();
        QPixmap pm;
        if (reply->error() == QNetworkReply::NoError) pm = QPixmap::fromImage(UntrustedImage::decode(reply->readAll()));
        finish(pm);
    });
}

QPixmap AvatarWidget::currentPixmap() { return resolve(); }

QPixmap AvatarWidget::pixmapFor(const QString& avatar, int sizePx, QWidget* view)
{
    QPixmap pm;
    const QSize size(sizePx, sizePx);
    switch (sourceOf(avatar)) {
    case Source::defaultPicture: break;
    case Source::file: {
        const QString path = PathUtils::getAbsolutePath(avatar);
        if (!path.isEmpty()) pm = PictureThumbnails::instance().cover(path, size);
        break;
    }
    case Source::inlineData: pm = PictureThumbnails::instance().coverInline(inlineBase64(avatar), size); break;
    case Source::network: {
        QPointer<QWidget> target(view);
        pm = networkPicture(avatar, [target] { if (target) target->update(); });
        break;
    }
    }
    // A picture decoded later asks the view to paint again.
    if (view) QObject::connect(&PictureThumbnails::instance(), &PictureThumbnails::ready, view, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    // The default face while a picture decodes or loads, and for one that cannot be had.
    return pm.isNull() ? defaultPixmap() : pm;
}

void AvatarWidget::paintPicture(QPainter& p, const QRectF& circle, const QPixmap& pm, bool border, bool shadow,
                                bool loading, double progress)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (shadow) {
        // A soft shadow 4 down: rings of falling opacity approximate a 12-pixel blur.
        QColor c(0xFF616161);
        const QRectF base = circle.translated(0, 4);
        for (int i = 12; i > 0; i -= 2) {
            c.setAlphaF(0.5 * 0.18 * (1.0 - double(i) / 13.0) + 0.02);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(base.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
        }
    }
    QPainterPath clip;
    clip.addEllipse(circle);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    if (!pm.isNull()) {
        // Cover: keep the aspect ratio and cut the overflow.
        const QSizeF src = pm.size() / pm.devicePixelRatio();
        const double scale = std::max(circle.width() / src.width(), circle.height() / src.height());
        const QSizeF drawn(src.width() * scale, src.height() * scale);
        const QRectF target(circle.center().x() - drawn.width() / 2, circle.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        p.drawPixmap(target, pm, QRectF(QPointF(0, 0), pm.size()));
    }
    p.restore();
    if (loading) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 2));
        p.setBrush(Qt::NoBrush);
        const double d = circle.width() * 0.3;
        const QRectF spin = circle.adjusted(d, d, -d, -d);
        if (progress >= 0) p.drawArc(spin, 90 * 16, -int(360 * 16 * progress));
        else p.drawArc(spin, 90 * 16, -270 * 16);
    }
    if (border) {
        p.setPen(QPen(QColor(0xFF424242), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    p.restore();
}

void AvatarWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int pad = shadowPad(showShadow_);
    const QRectF circle(pad, pad, size_, size_);
    const QPixmap pm = resolve();
    paintPicture(p, circle, pm, showBorder_, showShadow_, loading_,
                 expected_ > 0 ? double(received_) / double(expected_) : -1);
}
