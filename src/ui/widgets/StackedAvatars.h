#pragma once
#include "core/common/Json.h"

#include <QStringList>
#include <QWidget>
#include <optional>

// Up to `maxAvatars` round role avatars overlapping in a row, the first on top: a group chat in
// the chat list, a story's cast in the story list. Roles come as role maps (`roles`), or from a
// JSON text holding a `roles` list (`content`, a story's cast: only entries with a picture,
// main roles first).
class StackedAvatars : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::optional<Json> roles;
        std::optional<QString> content;
        double size = 32;
        double overlap = 0.5;
        int maxAvatars = 3;
    };
    explicit StackedAvatars(const Params& params, QWidget* parent = nullptr);

    // The roles a content text gives (see above); none on any parse or type failure.
    static Json rolesFromContent(const QString& content);
    // The avatar reference drawn for a role: `avatar` when present (also when empty), else `base64`.
    static QString referenceOf(const Json& role);
    // Geometry: the box of n avatars, and the left offset of avatar i.
    static QSizeF boxSize(int n, double size, double overlap);
    static double offsetOf(int i, double size, double overlap);

    // The references drawn, in list order (at most maxAvatars).
    const QStringList& references() const { return references_; }
    QSize sizeHint() const override;
    // Draws the stack at `topLeft` (also used by list delegates, which own no widgets per row).
    // `view` is painted again when a picture not yet ready arrives.
    static void paint(QPainter& p, const QPointF& topLeft, const QStringList& references, double size, double overlap,
                      QWidget* view);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList references_;
    double size_;
    double overlap_;
};
