#pragma once
#include <QHash>
#include <QWidget>

class BackgroundPicture;
class QPainter;
class QTimer;

// A picture source (a web address or a stored path) as a small square thumbnail with rounded
// corners, followed on one line by a label and the shortened source, cut with "…" where the
// line is too short (the tooltip holds the whole source). An empty source takes no space.
// Web pictures come through the process's picture cache (http and https only, size-capped),
// asked for once the address has rested for a moment, so an address being typed is not
// fetched at every key; until it is there the thumbnail shows an image icon, a missing or
// broken picture a broken-image icon.
class UrlImagePreview : public QWidget {
    Q_OBJECT
public:
    UrlImagePreview(int size, const QString& label, QWidget* parent = nullptr);
    void setReference(const QString& reference);
    QString reference() const { return reference_; }
    QString label() const { return label_; }
    BackgroundPicture* thumbnail() const { return picture_; }
    // A web address waiting for the typing to rest (the thumbnail shows the placeholder).
    bool isWaiting() const;
    static constexpr int kRestMs = 400;

    // The source as shown: at most 40 characters whole, else its first and last 18 joined by "...".
    static QString shortened(const QString& reference);

    // Draws a preview into `area`: the thumbnail of `size` at its left, vertically centred, then
    // the label and the shortened source on one line. A null `picture` draws the placeholder.
    static void paintPreview(QPainter& p, const QRect& area, const QFont& font, int size, const QString& label,
                             const QString& reference, BackgroundPicture* picture);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int size_;
    QString label_;
    QString reference_;
    BackgroundPicture* picture_;
    QTimer* rest_;
};

// The same preview drawn in the rows of a painted list. One picture is kept per source, so a web
// picture is fetched once and the list's `viewport` is repainted when it arrives.
class UrlImagePreviewRows : public QObject {
    Q_OBJECT
public:
    UrlImagePreviewRows(int size, QWidget* viewport);
    // Draws the preview with its top-left at `area`'s and returns the height it takes (0 for an
    // empty source); a null painter only measures.
    int paint(QPainter* p, const QRect& area, const QFont& font, const QString& label, const QString& reference);
    int size() const { return size_; }
    BackgroundPicture* picture(const QString& reference);

private:
    int size_;
    QWidget* viewport_;
    QHash<QString, BackgroundPicture*> pictures_;
};
