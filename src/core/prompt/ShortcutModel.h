#pragma once
// The creator panel's home page as data: the nine tiles, the Favorites the user keeps (the
// preference `shortcut_favorites`, in display order; an empty list means the default five)
// and the Others, and where a dragged tile lands.
#include <QString>
#include <QStringList>

class StorageService;

class ShortcutModel {
public:
    struct Tile {
        const char* key;
        const char* en;
        const char* zh;
        const char* icon; // a line icon name
        QString label() const;
    };
    static const QList<Tile>& tiles();
    static const Tile* tile(const QString& key);
    static QStringList tileKeys();
    static QStringList defaultFavorites();
    // The panel route a tile opens; empty for "chat", which opens the chat settings dialog.
    static QString routeOf(const QString& key);

    explicit ShortcutModel(StorageService& storage);
    void load();
    bool isLoaded() const { return loaded_; }
    // As stored, entries that are no tile included.
    const QStringList& favorites() const { return favorites_; }
    QStringList shownFavorites() const; // only tile keys
    const QStringList& others() const { return others_; }

    // A tile dropped on the tile at `position` of a section (counted in what the section shows).
    // Returns whether anything moved; the Favorites are saved whenever they changed.
    bool dropOnTile(const QString& dragged, bool onFavorites, int position);
    // A tile dropped on a section's free space: it moves there, at the end.
    bool dropOnSection(const QString& dragged, bool onFavorites);

private:
    void save();

    StorageService& storage_;
    QStringList favorites_;
    QStringList others_;
    bool loaded_ = false;
};
