#pragma once
#include <QString>

// Where the application keeps its files. The documents folder holds all user data;
// tests point every folder at a fresh temporary directory. The documents and preferences
// folders are made the owner's alone (0700) when first asked for. The temporary folder is
// "kivel-<uid>" in the system's temporary folder, made 0700; one found there with another
// owner or open to others is refused, never used.
class AppPaths {
public:
    static QString documentsDir();   // user data root (database/, chats/, ... live below it)
    static QString tempDir();        // exports, screenshots, work folders; throws KivelError (see above)
    static QString downloadsDir();   // where exports are saved for the user
    static QString configDir();      // preferences file
    static QString assetDir();       // shipped data (token ranks, models, dictionaries)
    static QString asset(const QString& name) { return assetDir() + QLatin1Char('/') + name; }
    // The folder of the installed program's own libraries and modules; empty in a build tree.
    static QString installedLibraryDir();

    // A start without HOME (or with an empty one) would take "/" as the home folder, and put
    // every file of the user there, where nothing can be written: the account's own home
    // folder is set as HOME instead, before anything asks for a folder. Returns it; empty when
    // the account has none either (then the writes fail and say so).
    static QString adoptAccountHome();

    static void setDocumentsDir(const QString& dir);
    static void setTempDir(const QString& dir);
    static void setDownloadsDir(const QString& dir);
    static void setConfigDir(const QString& dir);
    static void setAssetDir(const QString& dir);
};
