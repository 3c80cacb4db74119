/*
 * Holds the knowledge books page's state in memory and carries out its file work through the
 * storage service. loadBooks() fills the book list that groups, filtering and name checks read, so
 * it has to run before planning an edit, deleting, vectorising or previewing, which refuse a name
 * not in that list. Adding, creating, deleting and applying a changed edit reload the list
 * afterwards. An edit takes two steps: planEdit() compares and writes nothing, applyEdit() acts on
 * the plan. Vectorising cuts the text into chunks, awaits their embeddings and writes the vector
 * file that the preview later decodes.
 */
#include "core/world/KnowledgeBookManager.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/memory/VectorizationService.h"
#include "core/store/FileNameUtils.h"
#include "core/store/KnowledgeBookFiles.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/world/KnowledgeVectorFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
const QString kSeparator = QStringLiteral("===[Kivel]===");

// A role stores its books as one comma-separated string. Pieces are trimmed and empty ones
// dropped, so "a.txt, ,b.md" gives a.txt and b.md, and a role without the field gives an empty
// list.
QStringList enabledBooks(const Json& role)
{
    QStringList out;
    for (const QString& piece : jsonString(role, "enabled_knowledge_books").split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// The last test is needed because an embedding file such as "a.vector.json" also ends in ".json"
// and would otherwise pass as a book. The endings are compared case-sensitively, so "A.TXT" is
// refused.
bool isBookName(const QString& name)
{
    return (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".md")) || name.endsWith(QLatin1String(".json")))
        && !name.endsWith(QLatin1String(".vector.json"));
}
}

KnowledgeBookManager::KnowledgeBookManager(StorageService& storage) : storage_(storage), groups_{allName()}, selectedGroup_(allName()) {}

QString KnowledgeBookManager::allName() { return tx("All", "全部"); }

// Only the selection has a fallback here; a failure while reading the API configuration reaches
// the caller.
void KnowledgeBookManager::start()
{
    apiConfig_ = storage_.getActiveApiConfig();
    try {
        selected_ = storage_.getSelectedKnowledgeBooks();
    } catch (const std::exception&) {
        selected_.clear(); // an unreadable selection reads as none; the next toggle rewrites it
    }
}

// The new list is built aside and moved in at the end, so a storage error on the way leaves the
// old list and groups in place.
void KnowledgeBookManager::loadBooks()
{
    Json books = Json::array();
    for (const Json& b : storage_.getKnowledgeBooksWithMeta())
        if (!jsonString(b, "fileName").endsWith(QLatin1String(".vector.json"))) books.push_back(b);
    books_ = std::move(books);
    QStringList groups{allName()};
    for (const Json& b : books_) {
        const QString g = jsonString(b, "group");
        if (!g.isEmpty() && !groups.contains(g)) groups << g;
    }
    groups_ = groups;
    // The chosen group may have vanished with its last book; without the fallback the page would
    // filter by a group that no longer exists and show nothing.
    if (!groups_.contains(selectedGroup_)) selectedGroup_ = allName();
}

bool KnowledgeBookManager::isListed(const QString& fileName) const
{
    for (const Json& b : books_)
        if (jsonString(b, "fileName") == fileName) return true;
    return false;
}

void KnowledgeBookManager::requireListed(const QString& fileName) const
{
    // Names reach here from the page's own list only; anything else is not opened.
    if (!isListed(fileName)) throw KivelError(tx("No such knowledge book: ", "没有这个知识库: ") + fileName);
}

void KnowledgeBookManager::selectGroup(const QString& group) { selectedGroup_ = group; }

// A book without a group matches no group name and so shows up only under the "all" label.
Json KnowledgeBookManager::filteredBooks() const
{
    if (selectedGroup_ == allName()) return books_;
    Json out = Json::array();
    for (const Json& b : books_)
        if (jsonString(b, "group") == selectedGroup_) out.push_back(b);
    return out;
}

QString KnowledgeBookManager::groupOf(const QString& fileName) const
{
    for (const Json& b : books_)
        if (jsonString(b, "fileName") == fileName) return jsonString(b, "group");
    return QString();
}

bool KnowledgeBookManager::hasEmbeddingModel() const { return !jsonString(apiConfig_, "embeddingModel").isEmpty(); }

// A failed lookup counts as not vectorised. The preview then asks for a vectorisation, and an edit
// plan records that there are no vectors to move.
bool KnowledgeBookManager::isVectorized(const QString& fileName) const
{
    try {
        return storage_.isVectorized(fileName);
    } catch (const std::exception&) {
        return false;
    }
}

QStringList KnowledgeBookManager::toggleSelection(const QString& fileName)
{
    selected_ = storage_.toggleKnowledgeBookSelection(fileName);
    return selected_;
}

QString KnowledgeBookManager::bookFileName(const QString& typedTitle, const QString& keep)
{
    // Without this early return an untouched ".json" name would be taken for a rename: "a.json"
    // has neither accepted ending and would become "a.json.txt".
    if (!keep.isEmpty() && typedTitle == keep) return keep;
    QString name = typedTitle;
    if (!name.endsWith(QLatin1String(".txt")) && !name.endsWith(QLatin1String(".md"))) name += QStringLiteral(".txt");
    // A title of signs alone sanitises to its ending: the book would be a hidden file.
    return KnowledgeBookFiles::visibleName(FileNameUtils::sanitizeFileName(name));
}

// Storage takes a book in from a path, so typed text needs a file first. The fresh temporary
// folder lets that file carry the book's real name without meeting another file of the same name.
QString KnowledgeBookManager::writeThroughTemp(const QString& fileName, const QString& text, const QString& group)
{
    QTemporaryDir dir(QDir(StoreFiles::ensureDir(AppPaths::tempDir())).filePath(QStringLiteral("book_XXXXXX")));
    if (!dir.isValid()) throw KivelError(tx("Cannot create folder: ", "无法创建文件夹: ") + AppPaths::tempDir());
    const QString path = FileNameUtils::childPath(dir.path(), fileName);
    StoreFiles::writeFile(path, text.toUtf8());
    return storage_.addKnowledgeBook(path, group); // the folder goes with `dir`
}

QString KnowledgeBookManager::addPickedFile(const QString& path, const QString& group)
{
    const QString name = QFileInfo(path).fileName();
    if (!isBookName(name)) throw KivelError(tx("Not a knowledge book file: ", "不是知识库文件: ") + name);
    // Has to be asked before loadBooks() below, which would list the new book and make every add
    // look like a replacement. The name is compared in its visible form, as createBook() receives
    // it from bookFileName().
    const bool replaces = isListed(KnowledgeBookFiles::visibleName(name));
    const QString added = storage_.addKnowledgeBook(path, group);
    // Uses the name storage returned, not the picked one, because that is the name the book now
    // goes by.
    if (replaces) storage_.deleteVectorizedContent(added);
    loadBooks();
    return added;
}

QString KnowledgeBookManager::createBook(const QString& fileName, const QString& text, const QString& group)
{
    const bool replaces = isListed(fileName);
    const QString name = writeThroughTemp(fileName, text, group);
    if (replaces) storage_.deleteVectorizedContent(name);
    loadBooks();
    return name;
}

// Works out what an edit would change without writing, so the caller can look at the plan before
// passing it to applyEdit(). The text is compared with the stored file and the group with the
// loaded list.
KnowledgeBookManager::EditPlan KnowledgeBookManager::planEdit(const QString& oldName, const QString& typedTitle, const QString& text,
                                                              const QString& group) const
{
    requireListed(oldName);
    EditPlan p;
    p.oldName = oldName;
    p.newName = bookFileName(typedTitle, oldName);
    p.nameChanged = p.newName != oldName;
    p.textChanged = text != storage_.readKnowledgeBookContent(oldName);
    p.groupChanged = group != groupOf(oldName);
    // Recorded now because applyEdit() needs to know whether there are vectors to move along with
    // a rename.
    p.wasVectorized = isVectorized(oldName);
    return p;
}

// Falls into four cases: nothing changed, only the group, a new text (with or without a new name),
// or a new name with the same text. The text and group passed in must be those the plan was made
// from, since the plan holds only flags and names.
void KnowledgeBookManager::applyEdit(const EditPlan& plan, const QString& text, const QString& group)
{
    if (plan.nothingChanged()) return;
    // A change of group alone touches just the metadata, so the file is not rewritten and its
    // vectors stay valid.
    if (!plan.textChanged && !plan.nameChanged) {
        storage_.updateKnowledgeBookMeta(plan.oldName, group);
        loadBooks();
        return;
    }
    // Read from the list as it stood before the write, while it still tells whether another book
    // held the new name.
    const bool replacesOther = plan.nameChanged && isListed(plan.newName);
    // The new file first: a failure from here on leaves the old book as it was.
    writeThroughTemp(plan.newName, text, group);
    if (plan.textChanged) {
        // Vectors of the old text, or of a book this one replaced, no longer fit.
        storage_.deleteVectorizedContent(plan.newName);
        if (plan.nameChanged) storage_.deleteKnowledgeBook(plan.oldName, false);
    } else {
        // Only a rename with the same text gets here, so the old vectors still fit and are moved
        // before the old book is deleted. If there were none, vectors left under the new name
        // belong to the replaced book and must go.
        if (plan.wasVectorized) storage_.renameVectorizedFile(plan.oldName, plan.newName);
        else if (replacesOther) storage_.deleteVectorizedContent(plan.newName);
        storage_.deleteKnowledgeBook(plan.oldName, true);
    }
    // Comes after the file work, so the selection and the roles point to the new name only once
    // that book exists.
    if (plan.nameChanged) renameEverywhere(plan.oldName, plan.newName);
    loadBooks();
}

// The book keeps its position in each list, and a list that already holds the new name just loses
// the old one, so no duplicate arises. With a, b, c selected, renaming a to x gives x, b, c, while
// renaming a to b gives b, c.
void KnowledgeBookManager::renameEverywhere(const QString& from, const QString& to)
{
    QStringList sel = storage_.getSelectedKnowledgeBooks();
    if (sel.contains(from)) {
        const qsizetype at = sel.indexOf(from);
        if (sel.contains(to)) sel.removeAt(at);
        else sel[at] = to;
        storage_.saveSelectedKnowledgeBooks(sel);
    }
    selected_ = sel;
    // The callback edits the roles in place and reports whether any of them changed. Roles that do
    // not hold the old name keep their string untouched, spacing included.
    storage_.updateRoleConfigs([&](Json& roles) {
        bool changed = false;
        for (Json& role : roles) {
            QStringList books = enabledBooks(role);
            if (!books.contains(from)) continue;
            const qsizetype at = books.indexOf(from);
            if (books.contains(to)) books.removeAt(at);
            else books[at] = to;
            role["enabled_knowledge_books"] = ss(books.join(QLatin1Char(',')));
            changed = true;
        }
        return changed;
    });
}

Json KnowledgeBookManager::rolesUsing(const QStringList& fileNames) const
{
    Json out = Json::array();
    for (const Json& role : storage_.getRoleConfigs()) {
        const QStringList books = enabledBooks(role);
        for (const QString& n : fileNames) {
            if (books.contains(n)) {
                out.push_back(role);
                // One hit is enough; going on would list a role twice when it uses two of the
                // given books.
                break;
            }
        }
    }
    return out;
}

QString KnowledgeBookManager::roleName(const Json& role)
{
    const QString name = jsonString(role, "name");
    if (!name.isEmpty()) return name;
    const QString id = jsonString(role, "id");
    return id.isEmpty() ? QStringLiteral("Unknown") : id;
}

// Separate from deleteBooks(), which leaves the roles alone; a caller that wants both has to call
// both.
void KnowledgeBookManager::removeFromRoles(const QStringList& fileNames)
{
    storage_.updateRoleConfigs([&](Json& roles) {
        bool changed = false;
        for (Json& role : roles) {
            QStringList books = enabledBooks(role);
            const qsizetype before = books.size();
            for (const QString& n : fileNames) books.removeAll(n);
            // An unchanged count means no given book was in this role, so its stored string is not
            // rewritten.
            if (books.size() == before) continue;
            role["enabled_knowledge_books"] = ss(books.join(QLatin1Char(',')));
            changed = true;
        }
        return changed;
    });
}

void KnowledgeBookManager::deleteBooks(const QStringList& fileNames)
{
    // All names are checked before the first deletion, so one unknown name stops the whole batch
    // with nothing deleted.
    for (const QString& n : fileNames) requireListed(n);
    try {
        for (const QString& n : fileNames) {
            storage_.deleteKnowledgeBook(n, false);
            // A deleted book leaves the selection too, so a later book of that name is not
            // searched without being chosen.
            QStringList sel = storage_.getSelectedKnowledgeBooks();
            if (sel.removeAll(n) > 0) storage_.saveSelectedKnowledgeBooks(sel);
            selected_ = sel;
        }
    } catch (...) {
        // Books earlier in the batch may already be gone, so the list is reloaded before the error
        // travels on.
        loadBooks();
        throw;
    }
    loadBooks();
}

bool KnowledgeBookManager::usesSeparator(const QString& text) { return text.contains(kSeparator); }

QString KnowledgeBookManager::shortModeText(bool separator)
{
    return separator ? tx("Use custom separator (===[Kivel]===) for segmentation", "使用自定义分隔符(===[Kivel]===)分段")
                     : tx("Use natural language segmentation", "按自然语言分段");
}

QString KnowledgeBookManager::longModeText(bool separator)
{
    return separator ? tx("Use custom separator (===[Kivel]===) for segmentation, each segment is up to 3000 characters",
                          "使用自定义分隔符(===[Kivel]===)分段，每段最大3000字符")
                     : tx("Use natural language segmentation, each segment is approximately 500 characters", "按自然语言分段，每段约500字符");
}

// The file name is taken by value because the coroutine outlives the call: after the suspension a
// reference could point to a string that no longer exists.
QCoro::Task<KnowledgeBookManager::VectorizeResult> KnowledgeBookManager::vectorize(QString fileName, std::function<void(int)> onChunks)
{
    requireListed(fileName);
    const QString text = storage_.readKnowledgeBookContent(fileName);
    const QStringList chunks = VectorizationService::splitTextIntoChunks(text);
    VectorizeResult result{int(chunks.size()), usesSeparator(text)};
    if (onChunks) onChunks(result.chunks);
    const VectorizationService service = VectorizationService::fromConfig(apiConfig_);
    auto embedding = service.getEmbeddings(chunks);
    const std::vector<EmbeddingVector> vectors = co_await std::move(embedding);
    // The page may have closed meanwhile: nothing of `this` is used from here on.
    if (vectors.size() < size_t(chunks.size()))
        throw KivelError(tx("Fewer vectors than chunks: ", "向量少于分段: ") + QString::number(vectors.size()) + QStringLiteral(" / ")
                         + QString::number(chunks.size()));
    // Surplus vectors are dropped so that both lists given to encode() have the same length: 5
    // chunks with 6 vectors keep the first 5.
    std::vector<EmbeddingVector> paired(vectors.begin(), vectors.begin() + chunks.size());
    // A local storage object stands in for the member, which can no longer be reached if the page
    // has closed.
    StorageService store;
    StoreFiles::ensureDir(StorageService::getVectorBookDirectory());
    StoreFiles::writeFile(store.vectorFilePath(fileName), KnowledgeVectorFile::encode(chunks, paired));
    co_return result;
}

KnowledgeBookManager::Preview KnowledgeBookManager::vectorPreview(const QString& fileName) const
{
    requireListed(fileName);
    if (!isVectorized(fileName))
        throw KivelError(tx("The file has not been vectorized, do you want to start vectorization now?", "该文件尚未向量化，是否立即开始向量化？"));
    const KnowledgeVectorFile::Decoded d = KnowledgeVectorFile::decode(StoreFiles::readFile(storage_.vectorFilePath(fileName)));
    Json shown = Json::array();
    for (int i = 0; i < std::min(10, d.size()); ++i) {
        const QString c = d.contents[size_t(i)];
        Json e = Json::object();
        // A chunk of 50 characters is shown whole; one of 60 shows its first 50 and an ellipsis.
        e["content"] = ss(c.size() > 50 ? c.left(50) + QStringLiteral("...") : c);
        Json emb = Json::array();
        // The matrix is flat, one chunk's numbers after another: with 4 dimensions, number 1 of
        // chunk 2 sits at 2 * 4 + 1 = 9. Going through shortest() keeps the widening to double
        // from adding digits to the printed value.
        for (int k = 0; k < std::min(3, d.dims); ++k) emb.push_back(KnowledgeVectorFile::shortest(d.matrix[size_t(i) * size_t(d.dims) + size_t(k)]));
        if (d.dims > 3) emb.push_back("...");
        e["embeddings"] = std::move(emb);
        shown.push_back(std::move(e));
    }
    return {tx("Vector content preview - ", "向量内容预览 - ") + fileName + tx(" (total ", " (共") + QString::number(d.size())
                + tx(" segments)", "段)"),
            qs(shown.dump(2))};
}
