/*
 * Shows a few role pictures as overlapping circles with white rings. The constructor reduces the
 * roles to a list of picture references and fixes the widget's size from their number; painting
 * then uses only that list. The static paint() does the drawing, so it also works on another
 * painter without a StackedAvatars widget.
 */
#include "ui/widgets/StackedAvatars.h"

#include "ui/roles/AvatarWidget.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kRing = 2; // the white ring around each avatar
}

StackedAvatars::StackedAvatars(const Params& params, QWidget* parent)
    : QWidget(parent), size_(params.size), overlap_(params.overlap)
{
    // Roles given directly win over the content text and keep their order, without the filtering
    // that rolesFromContent() does.
    const Json roles = params.roles ? *params.roles : (params.content ? rolesFromContent(*params.content) : Json::array());
    if (roles.is_array()) {
        for (const Json& r : roles) {
            if (references_.size() >= params.maxAvatars) break;
            references_ << referenceOf(r);
        }
    }
    setAttribute(Qt::WA_TranslucentBackground);
    const QSizeF box = boxSize(int(references_.size()), size_, overlap_);
    setFixedSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
}

// Keeps roles that have a picture and puts those marked main first, so they survive the
// constructor's cut at maxAvatars. Order within each group is kept; unreadable content gives an
// empty array.
Json StackedAvatars::rolesFromContent(const QString& content)
{
    const Json doc = parseJsonOr(content, Json());
    if (!doc.is_object()) return Json::array();
    auto it = doc.find("roles");
    if (it == doc.end() || it->is_null()) return Json::array();
    if (!it->is_array()) return Json::array();
    Json main = Json::array(), rest = Json::array();
    for (const Json& e : *it) {
        if (!e.is_object()) continue;
        const bool picture = !jsonString(e, "base64").isEmpty() || !jsonString(e, "avatar").isEmpty();
        if (!picture) continue;
        const auto m = e.find("ismain");
        (m != e.end() && m->is_boolean() && m->get<bool>() ? main : rest).push_back(e);
    }
    for (Json& e : rest) main.push_back(std::move(e));
    return main;
}

// The base64 text is read only when the role has no avatar key.
QString StackedAvatars::referenceOf(const Json& role)
{
    if (!role.is_object()) return QString();
    if (role.contains("avatar")) return jsonString(role, "avatar");
    return jsonString(role, "base64");
}

// Three avatars of 40 with overlap 0.25 take 2 * 30 + 40 + 4 = 104 by 44, the rings included;
// their offsets are 0, 30 and 60.
QSizeF StackedAvatars::boxSize(int n, double size, double overlap)
{
    if (n <= 0) return QSizeF(size, size);
    return QSizeF((n - 1) * size * (1 - overlap) + size + 2 * kRing, size + 2 * kRing);
}

double StackedAvatars::offsetOf(int i, double size, double overlap) { return i * size * (1 - overlap); }

QSize StackedAvatars::sizeHint() const { return size(); }

void StackedAvatars::paint(QPainter& p, const QPointF& topLeft, const QStringList& references, double size, double overlap,
                           QWidget* view)
{
    const int px = int(std::ceil(size * (view ? view->devicePixelRatioF() : 1.0)));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Last first, so the first role ends on top.
    for (int i = int(references.size()) - 1; i >= 0; --i) {
        const QRectF ring(topLeft.x() + offsetOf(i, size, overlap), topLeft.y(), size + 2 * kRing, size + 2 * kRing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(ring);
        AvatarWidget::paintPicture(p, ring.adjusted(kRing, kRing, -kRing, -kRing), AvatarWidget::pixmapFor(references.at(i), px, view),
                                   false, false);
    }
    p.restore();
}

void StackedAvatars::paintEvent(QPaintEvent*)
{
    if (references_.isEmpty()) return;
    QPainter p(this);
    paint(p, QPointF(0, 0), references_, size_, overlap_, this);
}
