/*
 * Serves a JSON array as a flat list. setRows resets the model when the number of rows changes;
 * otherwise touch announces new content under the same indexes.
 */
#include "ui/widgets/JsonListModel.h"

void JsonListModel::setRows(Json rows)
{
    if (!rows.is_array()) rows = Json::array();
    if (rows.size() == rows_.size()) {
        // Same length: change in place, so the view keeps its scroll position.
        rows_ = std::move(rows);
        touch();
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const Json& JsonListModel::row(int i) const
{
    // Static, so the reference returned for an index out of range stays valid.
    static const Json none = Json::object();
    return i >= 0 && size_t(i) < rows_.size() ? rows_[size_t(i)] : none;
}

int JsonListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant JsonListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return jsonString(row(index.row()), "name");
}

void JsonListModel::touch()
{
    // An empty list has no first or last index to report.
    if (rows_.empty()) return;
    Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
    Q_EMIT layoutChanged(); // row heights may differ
}
