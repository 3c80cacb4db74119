#include "core/discovery/CardResourceImporter.h"

#include "core/common/AppPaths.h"
#include "core/common/JsonInput.h"
#include "core/common/Clock.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/discovery/HubFetch.h"
#include "core/l10n/Tx.h"
#include "core/shell/DiscoveryUrlList.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QUuid>

namespace {

QString nameOf(const Json& resource) { return jsonString(resource, "name"); }

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw KivelError(f.errorString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

Json parseObject(const QByteArray& bytes)
{
    Json doc;
    try {
        doc = JsonInput::parse(bytes);
    } catch (const std::exception& e) {
        throw KivelError(qs(e.what()));
    }
    if (!doc.is_object()) throw KivelError(QStringLiteral("The document is not a JSON object"));
    return doc;
}

QByteArray compactJson(const QByteArray& bytes)
{
    try {
        return QByteArray::fromStdString(JsonInput::parse(bytes).dump());
    } catch (const std::exception& e) {
        throw KivelError(qs(e.what()));
    }
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace

CardResourceImporter::CardResourceImporter(StorageService& storage, Notify notify)
    : storage_(storage), notify_(std::move(notify))
{
}

Json CardResourceImporter::selectedResources(const Json& list, const QStringList& names)
{
    Json out = Json::array();
    if (!list.is_array()) return out;
    for (const Json& r : list)
        if (r.is_object() && names.contains(nameOf(r))) out.push_back(r);
    return out;
}

QString CardResourceImporter::addressOf(const Json& resource)
{
    const auto path = resource.find("path");
    if (path == resource.end() || !path->is_string())
        throw KivelError(tx("The resource has no address: ", "资源没有地址: ") + nameOf(resource));
    const QString p = qs(path->get<std::string>());
    if (p.startsWith(QLatin1String("http"))) return p;
    return DiscoveryUrlList::defaultHubBaseUrl(UiLanguage::isChinese()) + QLatin1Char('/') + p;
}

QStringList CardResourceImporter::storyAddresses(const Json& resources)
{
    QStringList out;
    for (const Json& r : resources) out << addressOf(r);
    return out;
}

QCoro::Task<CardResourceImporter::Body> CardResourceImporter::download(const Json& resource)
{
    auto task = HubFetch::get(addressOf(resource));
    const HubFetch::Reply reply = co_await std::move(task);
    co_return Body{reply.status, reply.body, reply.declaredJson()};
}

QCoro::Task<void> CardResourceImporter::importEach(Json resources, KindTexts texts, Store store)
{
    if (resources.empty()) {
        notify_(Notice::warning, texts.noneSelected);
        co_return;
    }
    try {
        for (const Json& resource : resources) {
            auto task = download(resource);
            const Body body = co_await std::move(task);
            if (body.status != 200) {
                notify_(Notice::error, texts.downloadFailed + nameOf(resource));
                continue;
            }
            store(resource, body);
            notify_(Notice::info, texts.imported + nameOf(resource));
        }
    } catch (const std::exception& e) {
        notify_(Notice::error, texts.failed + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> CardResourceImporter::importEventBooks(Json resources)
{
    const KindTexts texts{tx("No event book selected", "未选择事件书"), tx("Download event book failed: ", "下载事件书失败: "),
                          tx("Successfully imported event book: ", "成功导入事件书: "), tx("Event book import failed: ", "事件书导入失败: ")};
    return importEach(std::move(resources), texts, [this](const Json& resource, const Body& body) {
        if (!body.json) throw KivelError(tx("The event book is not JSON", "事件书不是 JSON"));
        Json book = parseObject(body.bytes);
        const auto id = book.find("id");
        if (id == book.end() || id->is_null()) {
            book["id"] = ss(QString::number(Clock::nowMs()));
        } else if (id->is_number_integer() || id->is_number_unsigned()) {
            // A numeric id names the same book as its decimal text; stored ids are texts.
            book["id"] = id->dump();
        } else if (id->is_string()) {
            const QString text = qs(id->get<std::string>());
            if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')) || text == QLatin1String(".")
                || text == QLatin1String(".."))
                book["id"] = ss(QString::number(Clock::nowMs()));
        }
        auto meta = book.find("meta");
        if (meta == book.end() || meta->is_null()) book["meta"] = Json{{"name", ss(nameOf(resource))}};
        else if (meta->is_object() && !meta->contains("name")) (*meta)["name"] = ss(nameOf(resource));
        storage_.saveEventBook(book);
    });
}

QCoro::Task<void> CardResourceImporter::importKnowledgeBases(Json resources)
{
    const KindTexts texts{tx("No knowledge book selected", "未选择任何知识库"), tx("Download knowledge book failed: ", "下载知识库失败: "),
                          tx("Successfully imported knowledge book: ", "成功导入知识库: "),
                          tx("Knowledge book import failed: ", "知识库导入失败: ")};
    return importEach(std::move(resources), texts, [this](const Json& resource, const Body& body) {
        const QString dir = StorageService::getVectorBookDirectory();
        QDir().mkpath(dir);
        const QString fileName = FileNameUtils::sanitizeFileName(nameOf(resource)) + QStringLiteral(".txt");
        const QString path = dir + QLatin1Char('/') + fileName;
        const bool replacing = QFileInfo::exists(path);
        const QByteArray bytes = body.json ? compactJson(body.bytes) : body.bytes;
        writeWhole(path, bytes);
        // Embeddings of the old text would answer searches with passages that are gone.
        if (replacing) QFile::remove(storage_.vectorFilePath(fileName));
    });
}

Json CardResourceImporter::promptsOf(const Json& document, const QString& resourceName, qint64 nowMs, const Json& stored)
{
    Json found = Json::array();
    const auto list = document.find("prompts");
    if (list != document.end() && list->is_array()) {
        for (const Json& p : *list) {
            if (!p.is_object()) throw KivelError(QStringLiteral("A prompt is not a JSON object"));
            found.push_back(p);
        }
    } else if (document.contains("content")) {
        Json one = Json::object();
        one["name"] = document.contains("name") ? document["name"] : Json(ss(resourceName));
        one["content"] = document["content"];
        one["role"] = document.value("role", Json("system"));
        one["position"] = document.value("position", Json("relative"));
        one["depth"] = document.value("depth", Json(1));
        one["enableStatus"] = document.value("enableStatus", Json("global"));
        if (document.contains("id")) one["id"] = document["id"];
        found.push_back(std::move(one));
    }
    QSet<QString> taken;
    for (const Json& p : stored)
        if (p.is_object() && p.contains("id")) taken.insert(jsonString(p, "id"));
    for (size_t i = 0; i < found.size(); ++i) {
        Json& p = found[i];
        if (!p.contains("id")) p["id"] = ss(QString::number(nowMs + qint64(i)));
        if (taken.contains(jsonString(p, "id"))) p["id"] = ss(newUuid());
        taken.insert(jsonString(p, "id"));
        if (!p.contains("role")) p["role"] = "system";
        if (!p.contains("position")) p["position"] = "relative";
        if (!p.contains("depth")) p["depth"] = 1;
        if (!p.contains("enableStatus")) p["enableStatus"] = "global";
    }
    return found;
}

QCoro::Task<void> CardResourceImporter::importPromptInjections(Json resources)
{
    const KindTexts texts{tx("No prompt injection selected", "未选择任何提示词"), tx("Download prompt injection failed: ", "下载提示词失败: "),
                          tx("Successfully imported prompt injection: ", "成功导入提示词: "),
                          tx("Prompt injection import failed: ", "提示词导入失败: ")};
    // Read once: each document's prompts are checked against the ones before it as well.
    auto stored = std::make_shared<Json>(resources.empty() ? Json::array() : storage_.getInjectedPrompts());
    if (!stored->is_array()) *stored = Json::array();
    return importEach(std::move(resources), texts, [this, stored](const Json& resource, const Body& body) {
        const Json document = parseObject(body.bytes);
        for (Json& p : promptsOf(document, nameOf(resource), Clock::nowMs(), *stored)) stored->push_back(std::move(p));
        if (!storage_.saveInjectedPrompts(*stored))
            throw KivelError(tx("The injected prompts could not be saved", "提示词注入保存失败"));
    });
}

QString CardResourceImporter::pictureAddress(const Json& record)
{
    const QString filePath = jsonString(record, "filePath");
    const QString lower = filePath.toLower();
    // A hub names pictures on the web; a local path or a file address is never read from here.
    if (!filePath.isEmpty() && (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))
                                || lower.startsWith(QLatin1String("data:"))))
        return filePath;
    return jsonString(record, "imageUrl");
}

QString CardResourceImporter::pictureFileName(const Json& record, const QString& address)
{
    QString name = jsonString(record, "name");
    if (name.isEmpty()) name = QStringLiteral("character");
    const int slash = address.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && !address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const QString last = address.mid(slash + 1);
        if (last.contains(QLatin1Char('.'))) name = QUrl::fromPercentEncoding(last.toUtf8());
    }
    name = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (!FileNameUtils::isSafeName(name)) name = FileNameUtils::sanitizeFileName(name);
    return name;
}

QCoro::Task<QString> CardResourceImporter::downloadCardPicture(Json record)
{
    const QString address = pictureAddress(record);
    if (address.isEmpty()) throw KivelError(QStringLiteral("No valid download URL"));
    QByteArray bytes;
    if (address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const int comma = address.indexOf(QLatin1Char(','));
        if (comma < 0) throw KivelError(QStringLiteral("No valid download URL"));
        const QString head = address.left(comma);
        const QByteArray payload = address.mid(comma + 1).toLatin1();
        bytes = head.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive) ? QByteArray::fromBase64(payload)
                                                                             : QByteArray::fromPercentEncoding(payload);
    } else {
        auto task = HubFetch::get(address);
        bytes = (co_await std::move(task)).body;
    }
    QDir().mkpath(AppPaths::tempDir());
    const QString path = AppPaths::tempDir() + QLatin1Char('/') + pictureFileName(record, address);
    writeWhole(path, bytes);
    co_return path;
}
