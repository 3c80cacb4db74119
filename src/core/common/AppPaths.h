#pragma once
#include <QString>

// Where the application keeps its files. The documents folder holds all user data;
// tests point every folder at a fresh temporary directory. The documents, temporary and
// preferences folders are made the owner's alone (0700) when first asked for.
class AppPaths {
public:
    static QString documentsDir();   // user data root (database/, chats/, ... live below it)
    static QString tempDir();        // exports, screenshots, work folders
    static QString downloadsDir();   // where exports are saved for the user
    static QString configDir();      // preferences file
    static QString assetDir();       // shipped data (token ranks, models, dictionaries)
    static QString asset(const QString& name) { return assetDir() + QLatin1Char('/') + name; }
    // The folder of the installed program's own libraries and modules; empty in a build tree.
    static QString installedLibraryDir();

    static void setDocumentsDir(const QString& dir);
    static void setTempDir(const QString& dir);
    static void setDownloadsDir(const QString& dir);
    static void setConfigDir(const QString& dir);
    static void setAssetDir(const QString& dir);
};
