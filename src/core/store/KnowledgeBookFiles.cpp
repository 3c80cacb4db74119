#include "core/store/KnowledgeBookFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/NameCharacters.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StoreFiles.h"

#include "core/store/StorageService.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {
const QString kMetaKey = QStringLiteral("knowledge_books_meta");
const QString kSelectedKey = QStringLiteral("selected_knowledge_books");
const QString kVectorSuffix = QStringLiteral(".vector.json");

}

QString KnowledgeBookFiles::directory() { return AppPaths::documentsDir() + QStringLiteral("/vectorBook"); }

QString KnowledgeBookFiles::bookPath(const QString& fileName) { return FileNameUtils::childPath(directory(), fileName); }

QString KnowledgeBookFiles::vectorPath(const QString& fileName) { return FileNameUtils::childPath(directory(), fileName + kVectorSuffix); }

QStringList KnowledgeBookFiles::getKnowledgeBooks()
{
    const QString dir = StoreFiles::ensureDir(directory());
    return StoreFiles::fileNames(dir, {QStringLiteral(".txt"), QStringLiteral(".md"), QStringLiteral(".json")});
}

Json KnowledgeBookFiles::readMeta()
{
    const Json meta = parseJsonOr(prefs_.string(kMetaKey), Json::object());
    if (!meta.is_object()) return Json::object();
    for (auto it = meta.begin(); it != meta.end(); ++it)
        if (!it->is_object()) return Json::object();
    return meta;
}

void KnowledgeBookFiles::writeMeta(const Json& meta)
{
    // The map is read as empty when it cannot be read; it is kept, not replaced by that.
    StorageService::writeKept(prefs_, kMetaKey, StorageService::Kept::objectMap, Json(ss(dumpJson(meta))));
}

Json KnowledgeBookFiles::getKnowledgeBooksWithMeta()
{
    const QStringList names = getKnowledgeBooks();
    const Json meta = readMeta();
    Json out = Json::array();
    for (const QString& n : names) {
        const auto it = meta.find(ss(n));
        const Json entry = it != meta.end() ? *it : Json::object();
        Json e = Json::object();
        e["fileName"] = ss(n);
        e["group"] = ss(jsonString(entry, "group"));
        e["createdAt"] = ss(jsonString(entry, "createdAt", StoreFiles::isoNow()));
        e["updatedAt"] = ss(jsonString(entry, "updatedAt", StoreFiles::isoNow()));
        out.push_back(std::move(e));
    }
    return out;
}

QString KnowledgeBookFiles::visibleName(const QString& picked)
{
    // A character that makes the name read other than it is (a bidirectional override, a
    // zero-width joiner, a control) is shown for what it is: such a name would neither read
    // true in the list nor travel in a backup.
    const QString fileName = NameCharacters::replaceMisleading(picked);
    qsizetype dots = 0;
    while (dots < fileName.size() && fileName.at(dots) == QLatin1Char('.')) ++dots;
    if (dots == 0) return fileName;
    const QString rest = fileName.mid(dots);
    if (rest.trimmed().isEmpty()) return QStringLiteral("unnamed_file");
    // ".txt" is an ending without a name; ".notes.md" a name behind a dot.
    if (!rest.contains(QLatin1Char('.'))) return QStringLiteral("unnamed_file.") + rest;
    return rest;
}

QString KnowledgeBookFiles::addKnowledgeBook(const QString& sourcePath, const std::optional<QString>& group)
{
    const QString name = visibleName(QFileInfo(sourcePath).fileName());
    StoreFiles::ensureDir(directory());
    const QString target = bookPath(name);
    if (QFileInfo(sourcePath).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        StoreFiles::writeFile(target, StoreFiles::readFile(sourcePath));
    }
    updateKnowledgeBookMeta(name, group.value_or(QString()));
    return name;
}

void KnowledgeBookFiles::updateKnowledgeBookMeta(const QString& fileName, const std::optional<QString>& group)
{
    Json meta = readMeta();
    const auto it = meta.find(ss(fileName));
    const Json old = it != meta.end() ? *it : Json::object();
    Json entry = Json::object();
    entry["group"] = ss(group ? *group : jsonString(old, "group"));
    entry["createdAt"] = ss(jsonString(old, "createdAt", StoreFiles::isoNow()));
    entry["updatedAt"] = ss(StoreFiles::isoNow());
    meta[ss(fileName)] = std::move(entry);
    writeMeta(meta);
}

void KnowledgeBookFiles::deleteKnowledgeBook(const QString& fileName, bool keepVectorFile)
{
    StoreFiles::removeFile(bookPath(fileName));
    if (!keepVectorFile) StoreFiles::removeFile(vectorPath(fileName));
    Json meta = readMeta();
    if (meta.contains(ss(fileName))) {
        meta.erase(ss(fileName));
        writeMeta(meta);
    }
}

void KnowledgeBookFiles::deleteKnowledgeBooks(const QStringList& fileNames)
{
    for (const QString& n : fileNames) deleteKnowledgeBook(n, false);
}

bool KnowledgeBookFiles::isVectorized(const QString& fileName) { return QFileInfo(vectorPath(fileName)).isFile(); }

QString KnowledgeBookFiles::readKnowledgeBookContent(const QString& fileName)
{
    const QString path = bookPath(fileName);
    if (!QFileInfo(path).isFile()) return QString();
    return StoreFiles::readText(path);
}

Json KnowledgeBookFiles::readVectorizedContent(const QString& fileName)
{
    try {
        const QString path = vectorPath(fileName);
        if (!QFileInfo(path).isFile()) throw KivelError(tx("Vector file not found", "向量化文件不存在"));
        const Json chunks = StoreFiles::readJson(path);
        if (!chunks.is_array()) throw KivelError(tx("the file does not hold a list", "文件内容不是列表"));
        return chunks;
    } catch (const std::exception& e) {
        throw KivelError(tx("Failed to read vectorized content: ", "读取向量化内容失败: ") + errorText(e));
    }
}

void KnowledgeBookFiles::saveVectorizedContent(const QString& fileName, const Json& chunks)
{
    StoreFiles::ensureDir(directory());
    StoreFiles::writeJson(vectorPath(fileName), chunks);
}

void KnowledgeBookFiles::renameVectorizedFile(const QString& oldFileName, const QString& newFileName)
{
    const QString from = vectorPath(oldFileName);
    const QString to = vectorPath(newFileName);
    if (!QFileInfo(from).isFile() || from == to) return;
    StoreFiles::writeFile(to, StoreFiles::readFile(from));
    StoreFiles::removeFile(from);
}

void KnowledgeBookFiles::deleteVectorizedContent(const QString& fileName) { StoreFiles::removeFile(vectorPath(fileName)); }

qint64 KnowledgeBookFiles::getFileSize(const QString& fileName)
{
    const QFileInfo info(bookPath(fileName));
    return info.isFile() ? info.size() : 0;
}

QStringList KnowledgeBookFiles::getSelectedKnowledgeBooks()
{
    const auto text = prefs_.getString(kSelectedKey);
    if (!text || text->isEmpty()) return {};
    const Json list = parseJsonOr(*text, Json());
    if (!list.is_array())
        throw KivelError(tx("Stored value cannot be read: ", "无法读取存储的值: ") + kSelectedKey);
    QStringList out;
    for (const Json& e : list) out << jsonToString(e);
    return out;
}

void KnowledgeBookFiles::saveSelectedKnowledgeBooks(const QStringList& fileNames)
{
    Json list = Json::array();
    for (const QString& n : fileNames) list.push_back(ss(n));
    StorageService::writeKept(prefs_, kSelectedKey, StorageService::Kept::list, Json(ss(dumpJson(list))));
}

QStringList KnowledgeBookFiles::toggleKnowledgeBookSelection(const QString& fileName)
{
    QStringList sel = getSelectedKnowledgeBooks();
    const qsizetype i = sel.indexOf(fileName);
    if (i >= 0) sel.removeAt(i);
    else sel.append(fileName);
    saveSelectedKnowledgeBooks(sel);
    return sel;
}
