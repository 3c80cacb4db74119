#pragma once
#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>

// The user's own font files (documents folder "custom_fonts"). Each file is registered with
// the text renderer at start-up and when added. Qt names an added font after the family its
// file declares, so the name chosen here (the file name up to its first dot) is mapped onto
// that real family: `resolveFamily` / `fontFor` turn any stored font name into what Qt draws.
class FontManagerService {
public:
    static FontManagerService& instance();

    // Loads every font file of the folder; never raises.
    void initialize();
    // The font folder, created if missing; raises KivelError while no documents folder is known.
    QString customFontsPath() const;
    QStringList getCustomFonts() const { return loadedFamilies_; }
    QString getFontDisplayName(const QString& family) const;
    // Adds the font file the user picked (empty path: cancelled). False when nothing was added.
    bool pickAndAddFont(const QString& pickedPath);
    bool addFontFromBytes(const QByteArray& bytes, const QString& family, const QString& fileName);
    bool deleteCustomFont(const QString& family);

    // The family Qt knows for a stored font name ("Default"/empty: the default font's family).
    QString resolveFamily(const QString& name) const;
    // A font for a stored font name; "Default" or empty gives the application's default font.
    QFont fontFor(const QString& name) const;

    static QString extractFontName(const QString& path);
    static QString generateDisplayName(const QString& family);

private:
    FontManagerService() = default;
    void loadExistingCustomFonts();
    void loadFontFromFile(const QString& path, const QString& family);
    int registerBytes(const QByteArray& bytes); // application font id, -1 on failure

    QStringList loadedFamilies_;
    QHash<QString, QString> displayNames_;
    QHash<QString, QString> realFamilies_; // chosen family name -> family Qt registered
};
