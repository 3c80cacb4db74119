#pragma once
#include <QCoro/QCoroTask>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

// The picture under a movable frame locked to an aspect ratio; drag to move the frame, the
// wheel to make it larger or smaller. The frame is kept inside the picture.
class CropView : public QWidget {
    Q_OBJECT
public:
    CropView(const QImage& image, double aspectRatio, bool circular, QWidget* parent = nullptr);
    // The frame in picture pixels.
    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame);
    // The pixels under the frame as PNG bytes; empty when there is no picture.
    QByteArray crop() const;
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    QRectF shownRect() const;
    double viewScale() const;
    QRectF clamp(QRectF r) const;

    QImage image_;
    double aspect_;
    bool circular_;
    QRectF frame_;
    QPointF dragFrom_;
};

// The full-window crop page: close (no result), the title, "Save" (the cut-out bytes).
class CropDialog : public QWidget {
    Q_OBJECT
public:
    CropDialog(const QImage& image, const QString& title, double aspectRatio, bool circular, QWidget* parent = nullptr);
    CropView* view() const { return view_; }
    void save();
    void cancel();

private:
    CropView* view_;
};

// Cuts a picture to shape before the application keeps it. Each call shows the crop page over
// the current page and gives a new file in the temporary folder ("crop_<ms>.png" for a
// ".png" source, else ".jpg"), or nothing when the user closes the page.
class CropHelper {
public:
    static QCoro::Task<std::optional<QString>> cropAvatar(QWidget* context, QString sourcePath);
    static QCoro::Task<std::optional<QString>> cropBackground(QWidget* context, QString sourcePath, QSize viewSize);
    static QCoro::Task<std::optional<QString>> cropImage(QWidget* context, QString sourcePath, double aspectRatio,
                                                         bool circular, int maxWidth, int maxHeight, QString title);
};
