#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class Preferences;

// Knowledge books: text, Markdown or JSON files in "vectorBook" under the documents folder,
// each with its chunk embeddings in a sibling file named after it plus ".vector.json". Their
// groups and times live in the preference `knowledge_books_meta`, the user's selection in
// `selected_knowledge_books`.
class KnowledgeBookFiles {
public:
    explicit KnowledgeBookFiles(Preferences& prefs) : prefs_(prefs) {}

    static QString directory(); // not created

    QStringList getKnowledgeBooks();        // the ".txt", ".md", ".json" names, embeddings included
    Json getKnowledgeBooksWithMeta(); // {fileName, group, createdAt, updatedAt}
    // A book's file name as the folder may hold it: a name starting with "." would be a hidden
    // file, so its leading dots go, and a name that is only an ending (".txt") becomes
    // "unnamed_file" with that ending; a character that makes a name read other than it is
    // (NameCharacters) becomes "_".
    static QString visibleName(const QString& picked);
    // Copies the file into the folder under its own name (made visible); returns that name.
    QString addKnowledgeBook(const QString& sourcePath, const std::optional<QString>& group = std::nullopt);
    void updateKnowledgeBookMeta(const QString& fileName, const std::optional<QString>& group);
    void deleteKnowledgeBook(const QString& fileName, bool keepVectorFile = false);
    void deleteKnowledgeBooks(const QStringList& fileNames);
    bool isVectorized(const QString& fileName);
    QString readKnowledgeBookContent(const QString& fileName); // "" for a missing book
    Json readVectorizedContent(const QString& fileName);      // the chunk list
    void saveVectorizedContent(const QString& fileName, const Json& chunks);
    void renameVectorizedFile(const QString& oldFileName, const QString& newFileName);
    // Removes a book's embedding file, when there is one (its vectors no longer fit its text).
    void deleteVectorizedContent(const QString& fileName);
    QString vectorFilePath(const QString& fileName) { return vectorPath(fileName); }
    qint64 getFileSize(const QString& fileName); // 0 for a missing book

    QStringList getSelectedKnowledgeBooks();
    void saveSelectedKnowledgeBooks(const QStringList& fileNames);
    QStringList toggleKnowledgeBookSelection(const QString& fileName);

private:
    Json readMeta();
    void writeMeta(const Json& meta);
    QString bookPath(const QString& fileName);
    QString vectorPath(const QString& fileName);

    Preferences& prefs_;
};
