/*
 * Keeps a message text and its split pieces as list rows. setContent() splits the new text,
 * compares the pieces with the current ones row by row, and turns the difference into change,
 * remove and insert signals, while data() only reads the stored pieces.
 */
#include "core/chatview/MessageContentModel.h"

MessageContentModel::MessageContentModel(QObject* parent) : QAbstractListModel(parent) {}

void MessageContentModel::setContent(const QString& content)
{
    // content_ starts out empty, so without set_ a first call with an empty text would return here
    // and leave the model without its one Markdown row.
    if (set_ && content == content_) return;
    set_ = true;
    content_ = content;
    QList<MessagePiece> next = MessageTextParts::split(content);

    // Rows keep their place while their kind stays; a changed kind ends the common part.
    const int common = int(std::min(pieces_.size(), next.size()));
    int same = 0;
    while (same < common && pieces_.at(same).kind == next.at(same).kind) ++same;

    // These rows have the same kind in both lists, so a view can keep its delegates and refresh
    // only those whose content differs.
    for (int i = 0; i < same; ++i) {
        if (pieces_.at(i) == next.at(i)) continue;
        pieces_[i] = next.at(i);
        Q_EMIT dataChanged(index(i), index(i));
    }
    // From the first changed kind on, old rows are removed before new ones are inserted. Going
    // from Markdown, details to Markdown, think keeps row 0 and replaces row 1. The last row
    // passed to the begin calls is inclusive, hence the - 1.
    if (pieces_.size() > same) {
        beginRemoveRows(QModelIndex(), same, int(pieces_.size()) - 1);
        pieces_.erase(pieces_.begin() + same, pieces_.end());
        endRemoveRows();
    }
    if (next.size() > same) {
        beginInsertRows(QModelIndex(), same, int(next.size()) - 1);
        for (int i = same; i < next.size(); ++i) pieces_ << next.at(i);
        endInsertRows();
    }
}

int MessageContentModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(pieces_.size());
}

QVariant MessageContentModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= pieces_.size()) return {};
    const MessagePiece& p = pieces_.at(index.row());
    switch (role) {
    case KindRole: return int(p.kind);
    case Qt::DisplayRole:
    case TextRole: return p.text;
    case SummaryRole: return p.summary;
    case ThinkingRole: return p.thinking;
    case SlugRole: return p.slug;
    default: return {};
    }
}

QHash<int, QByteArray> MessageContentModel::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"}, {SummaryRole, "summary"}, {ThinkingRole, "thinking"}, {SlugRole, "slug"}};
}
