#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class StorageService;

// The knowledge books page's state and its file work: the listed books with their groups,
// the global selection, adding, creating, editing and deleting books (keeping the embedding
// file, the metadata, the selection and every role's enabled books in step with the book),
// and the vectorisation run.
class KnowledgeBookManager {
public:
    explicit KnowledgeBookManager(StorageService& storage);

    static QString allName(); // "All" / "全部"

    // Reads the active API configuration and the global selection (once, as the page opens).
    void start();
    void loadBooks();
    const Json& books() const { return books_; } // {fileName, group, createdAt, updatedAt}
    bool isListed(const QString& fileName) const;
    const QStringList& groups() const { return groups_; }
    const QString& selectedGroup() const { return selectedGroup_; }
    void selectGroup(const QString& group);
    Json filteredBooks() const;
    QString groupOf(const QString& fileName) const;

    const Json& apiConfig() const { return apiConfig_; }
    bool hasEmbeddingModel() const;
    const QStringList& selectedBooks() const { return selected_; }
    bool isSelected(const QString& fileName) const { return selected_.contains(fileName); }
    bool isVectorized(const QString& fileName) const;
    // Switches the book in or out of `selected_knowledge_books`; the new list.
    QStringList toggleSelection(const QString& fileName);

    // A typed title as a file name: ".txt" appended unless it ends in ".txt" or ".md", then
    // sanitised. A title equal to `keep` (the edited book's own name) stays as it is.
    static QString bookFileName(const QString& typedTitle, const QString& keep = QString());

    // Copies a picked file in as a book (replacing a listed book of the same name, whose old
    // embeddings then go: they belong to the replaced text). Returns the book's name.
    QString addPickedFile(const QString& path, const QString& group);
    // Writes a typed book; an existing book of that name is replaced (its embeddings go).
    QString createBook(const QString& fileName, const QString& text, const QString& group);

    struct EditPlan {
        QString oldName;
        QString newName;
        bool textChanged = false;
        bool nameChanged = false;
        bool groupChanged = false;
        bool wasVectorized = false;
        bool nothingChanged() const { return !textChanged && !nameChanged && !groupChanged; }
    };
    EditPlan planEdit(const QString& oldName, const QString& typedTitle, const QString& text, const QString& group) const;
    // Carries the edit out: the new file is written before the old one goes; a renamed book
    // keeps its embeddings (moved along), a changed text loses them; the selection and the
    // roles follow a rename. Throws KivelError; what was not reached stays as it was.
    void applyEdit(const EditPlan& plan, const QString& text, const QString& group);

    // The roles whose enabled books hold any of `fileNames` (each once, in stored order).
    Json rolesUsing(const QStringList& fileNames) const;
    static QString roleName(const Json& role); // name, else id, else "Unknown"
    void removeFromRoles(const QStringList& fileNames);
    // Deletes books with their embeddings and metadata and takes them out of the selection.
    void deleteBooks(const QStringList& fileNames);

    // ---- vectorisation ----
    static bool usesSeparator(const QString& text);
    static QString shortModeText(bool separator);
    static QString longModeText(bool separator);
    struct VectorizeResult {
        int chunks = 0;
        bool separator = false;
    };
    // Reads, cuts and embeds the book, then writes its embedding file (only after every vector
    // arrived). `onChunks` hears the number of chunks before the first request. Throws KivelError.
    QCoro::Task<VectorizeResult> vectorize(QString fileName, std::function<void(int)> onChunks = {});
    // The vector preview: title and the first 10 chunks, each shortened, as indented JSON.
    struct Preview {
        QString title;
        QString body;
    };
    Preview vectorPreview(const QString& fileName) const;

private:
    void requireListed(const QString& fileName) const;
    void renameEverywhere(const QString& from, const QString& to);
    QString writeThroughTemp(const QString& fileName, const QString& text, const QString& group);

    StorageService& storage_;
    Json books_ = Json::array();
    QStringList groups_;
    QString selectedGroup_;
    Json apiConfig_ = Json::object();
    QStringList selected_;
};
