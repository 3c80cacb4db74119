#include "ui/story/StoryLineAccessible.h"

#include "core/l10n/Tx.h"
#include "core/story/StoryLineModel.h"
#include "ui/chat/ChatMessageAccessible.h"
#include "ui/chat/DrawnRowAccessible.h"
#include "ui/story/StoryLineView.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QWindow>

namespace {
// The row of the line with `key`, looked up again whenever the rows moved.
class LineRows : public QObject {
public:
    explicit LineRows(QAbstractItemModel* model) : QObject(model), model_(model)
    {
        connect(model, &QAbstractItemModel::modelReset, this, [this] { stale_ = true; });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { stale_ = true; });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { stale_ = true; });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { stale_ = true; });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { stale_ = true; });
    }
    int rowOf(const QString& key)
    {
        if (stale_) {
            rows_.clear();
            for (int r = 0; r < model_->rowCount(); ++r) rows_.insert(keyAt(r), r);
            stale_ = false;
        }
        const int r = rows_.value(key, -1);
        return r >= 0 && r < model_->rowCount() && keyAt(r) == key ? r : -1;
    }
    QString keyAt(int row) const { return model_->data(model_->index(row, 0), StoryLineModel::KeyRole).toString(); }

private:
    QAbstractItemModel* model_;
    QHash<QString, int> rows_;
    bool stale_ = true;
};

LineRows* rowsOf(QAbstractItemModel* model)
{
    auto* rows = model->findChild<LineRows*>(QString(), Qt::FindDirectChildrenOnly);
    return rows ? rows : new LineRows(model);
}

class LineAccessible : public DrawnRowAccessible<StoryLineView> {
public:
    LineAccessible(StoryLineView* view, QString key) : DrawnRowAccessible(view), key_(std::move(key)) {}

    QString spoken() const override
    {
        const int r = row();
        return r < 0 ? QString() : ChatMessageListAccessible::spokenText(cell(r, StoryLineModel::TextRole).toString());
    }

private:
    int row() const override { return view_ ? rowsOf(view_->model())->rowOf(key_) : -1; }
    QString name(int r) const override
    {
        return cell(r, StoryLineModel::AsideRole).toBool() ? tx("Narration", "旁白") : cell(r, StoryLineModel::NameRole).toString();
    }
    QVariant cell(int r, int role) const { return view_->model()->data(view_->model()->index(r, 0), role); }

    QString key_;
};

QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("StoryLineView"))
        if (auto* v = qobject_cast<StoryLineView*>(object)) return new StoryLineAccessible(v);
    return nullptr;
}
}

StoryLineAccessible::StoryLineAccessible(StoryLineView* view) : QAccessibleWidget(view, QAccessible::List) {}

StoryLineAccessible::~StoryLineAccessible()
{
    for (QAccessible::Id id : std::as_const(lines_)) QAccessible::deleteAccessibleInterface(id);
}

void StoryLineAccessible::install()
{
    static const bool installed = (QAccessible::installFactory(factory), true);
    Q_UNUSED(installed);
}

StoryLineView* StoryLineAccessible::view() const { return static_cast<StoryLineView*>(widget()); }

int StoryLineAccessible::childCount() const { return view()->model()->rowCount(); }

QAccessibleInterface* StoryLineAccessible::child(int index) const
{
    if (index < 0 || index >= childCount()) return nullptr;
    const QString key = rowsOf(view()->model())->keyAt(index);
    if (auto it = lines_.constFind(key); it != lines_.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it); known && known->isValid()) return known;
    auto* made = new LineAccessible(view(), key);
    lines_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

int StoryLineAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child) return -1;
    for (auto it = lines_.constBegin(); it != lines_.constEnd(); ++it)
        if (QAccessible::accessibleInterface(*it) == child) return rowsOf(view()->model())->rowOf(it.key());
    return -1;
}

QAccessibleInterface* StoryLineAccessible::childAt(int x, int y) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const int r = view()->rowAt(local);
    return r >= 0 ? child(r) : nullptr;
}
