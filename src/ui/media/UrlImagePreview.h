#pragma once
#include <QWidget>

class BackgroundPicture;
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
