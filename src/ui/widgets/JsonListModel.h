#pragma once
#include "core/common/Json.h"

#include <QAbstractListModel>

// The rows of a card list: a JSON array the page hands over whole after every change.
class JsonListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(Json rows);
    const Json& rows() const { return rows_; }
    const Json& row(int i) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override; // DisplayRole: the row's `name`
    // Redraws the rows without a reset (the scroll position and focus stay).
    void touch();

private:
    Json rows_ = Json::array();
};
