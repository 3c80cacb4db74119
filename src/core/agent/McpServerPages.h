#pragma once
// The widget-free halves of the MCP server pages: the list of registered servers as a Qt
// item model, and the add/edit form with its checks, header rows and JSON import.
#include "core/agent/McpServerService.h"

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// The servers as stored (newest first). Roles: display = name, UrlRole = address,
// ActiveRole = the switch, IdRole = id. Header values never leave the model.
class McpServerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { UrlRole = Qt::UserRole + 1, ActiveRole, IdRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the rows; a failed read keeps the list as it stood and returns false.
    bool load();
    bool isLoaded() const { return loaded_; }
    const QList<McpServerConfig>& servers() const { return servers_; }
    const McpServerConfig& server(int row) const { return servers_[row]; }

    // Writes the flipped switch and returns the info text; throws KivelError ("Update status
    // failed: ...") and leaves the row as it was when the write fails.
    QString toggleActive(int row);
    // Deletes the row's server and returns the info text; throws KivelError ("Delete failed: ...").
    QString remove(int row);

private:
    QList<McpServerConfig> servers_;
    bool loaded_ = false;
};

// The add/edit form.
class McpServerForm {
public:
    explicit McpServerForm(std::optional<McpServerConfig> editing = std::nullopt);

    bool isEditing() const { return editing_.has_value(); }
    QString name;
    QString url;
    bool active = false;
    QList<QPair<QString, QString>> headers;

    void addHeader() { headers.append({QString(), QString()}); }
    void removeHeader(int i);
    void updateHeader(int i, const QString& key, const QString& value);
    // The rows with both key and value, later keys winning; absent when none qualifies.
    std::optional<Json> headersMap() const;

    // The field checks: an empty text when the field is fine.
    static QString nameError(const QString& name);
    static QString urlError(const QString& url);
    // Whether saving or testing sends credentials over plain http to another machine.
    bool needsHeaderWarning() const;

    // The record to store (a new id and times for a new server). Throws nothing.
    McpServerConfig toRecord() const;
    // Inserts or updates the row; returns the info text; throws KivelError ("Save failed: ...").
    QString save();

    // Fills the form from an MCP import text (wrapped in "mcpServers" or bare; the first
    // entry only; switch off). Returns the info text; throws KivelError with the text to show.
    QString importFromJson(const QString& text);

private:
    std::optional<McpServerConfig> editing_;
};
