#pragma once
#include "core/chatview/MessageTextParts.h"

#include <QAbstractListModel>

// The pieces of one message text as a model: one row per piece (Markdown body, think block,
// details block, LivePage tag). Setting a new text splits it again and reports only what
// changed, so while a reply streams only its last piece is redrawn.
class MessageContentModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, TextRole, SummaryRole, ThinkingRole, SlugRole };

    explicit MessageContentModel(QObject* parent = nullptr);

    void setContent(const QString& content);
    const QString& content() const { return content_; }
    const QList<MessagePiece>& pieces() const { return pieces_; }
    const MessagePiece& piece(int row) const { return pieces_.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QString content_;
    QList<MessagePiece> pieces_;
    bool set_ = false;
};
