/*
 * Reads a role card from a PNG, a JSON file or a web address, and turns a card's world book into a
 * knowledge-book text file. File readers load the bytes and pass them to readPngCard or
 * readJsonCard, which hold the actual checks. A download goes by its content type: JSON is parsed
 * at once, while a PNG is only saved and its path returned, so the card in it has to be read in a
 * further step. For world books, worldBookFile builds name and text in memory and importWorldBook
 * puts them on disk briefly for StorageService to take in.
 */
#include "core/roles/RoleCardImport.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/common/UrlDownload.h"
#include "core/l10n/Tx.h"
#include "core/roles/ExifReader.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCard.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StorageService.h"
#include "core/util/UntrustedImage.h"
#include "core/common/JsonInput.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace {
// A cheap, case-sensitive filter run before the costlier card decoding; a match is only a hint,
// and the decoder decides.
bool mentionsCard(const QString& s)
{
    return s.contains(QLatin1String("chara")) || s.contains(QLatin1String("persona"));
}

QString replaceSlashes(QString s)
{
    s.replace(QLatin1Char('/'), QLatin1Char('_'));
    s.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return s;
}

// One part of a knowledge-book name: no path separators or control characters, and short
// enough that the whole name stays far below the file system's limit.
QString namePart(const QString& raw)
{
    QString s = replaceSlashes(raw);
    for (QChar& c : s) {
        // One character replaces one character, so the length is unchanged when the cap is checked
        // below.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('_');
    }
    if (s.size() > RoleCardImport::kMaxNamePartLength) {
        s.truncate(RoleCardImport::kMaxNamePartLength);
        // The cut may split a surrogate pair; the lone first half is dropped, leaving the part one
        // unit under the cap.
        if (s.back().isHighSurrogate()) s.chop(1);
    }
    return s;
}

QString strictUtf8(const QByteArray& bytes, bool* ok)
{
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being kept for a next call.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder runs when its result is converted to QString here, so hasError() has meaning
    // only after this line.
    QString s = dec(bytes);
    *ok = !dec.hasError();
    return s;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw KivelError(tx("Temporary file creation failed", "临时文件创建失败"));
    }
}
}

QString RoleCardImport::v3Note()
{
    return tx("Note: This is a Character Card V3 role card, but currently loaded as a V2 format. Please use an "
              "application that supports V3 format to get full functionality.",
              "注意：这是一个 Character Card V3 角色卡，但目前以 V2 格式加载。请使用支持 V3 格式的应用程序以获得完整功能。");
}

Json RoleCardImport::readPngCard(const QByteArray& png)
{
    if (const QString tooLarge = UntrustedImage::sizeRefusal(png.size()); !tooLarge.isEmpty()) throw KivelError(tooLarge);
    if (!PngProcessor::decodesAsPng(png)) throw KivelError(tx("Failed to decode PNG file", "无法解码PNG图片"));

    try {
        // Sources are tried in a fixed order: EXIF tags, then chunks with the card keyword, then
        // chunks whose keyword mentions a card. The first one that decodes is returned and the
        // rest are not looked at.
        for (const ExifTag& tag : ExifReader::readPng(png)) {
            if (!mentionsCard(tag.printable)) continue;
            if (auto card = PngProcessor::decodeCardText(tag.printable.toLatin1())) return *card;
            qWarning() << "Role import: EXIF tag" << Qt::hex << tag.tag << "mentions a card but does not hold one";
        }
    } catch (const std::exception& e) {
        // Broken EXIF does not end the import, because the text chunks may still hold a card.
        qWarning() << "Role import: cannot read EXIF:" << e.what();
    }

    const QList<PngTextChunk> texts = PngProcessor::textChunks(png);
    bool ccv3Failed = false;
    // This pass covers the whole list before the next begins, so the preferred keyword wins even
    // when an older card's chunk comes first in the file.
    for (const PngTextChunk& t : texts) {
        if (t.keyword != PngProcessor::kCardKeyword) continue;
        if (auto card = PngProcessor::decodeCardText(t.text)) return *card;
        // Remembered for the pass below, where a version 2 card found instead gets the note.
        ccv3Failed = true;
        qWarning() << "Role import: a ccv3 chunk does not hold a readable card";
    }
    for (const PngTextChunk& t : texts) {
        if (!mentionsCard(QString::fromLatin1(t.keyword))) continue;
        auto card = PngProcessor::decodeCardText(t.text);
        if (!card) {
            qWarning() << "Role import: text chunk" << t.keyword << "does not hold a readable card";
            continue;
        }
        // The note tells the user that a newer card was present but could not be read; a
        // picture that only ever carried a version 2 card gets none.
        if (ccv3Failed && RoleCard::version(*card) == RoleCardVersion::V2) {
            Json& data = (*card)["data"];
            if (data.is_object()) {
                const QString notes = jsonString(data, "creator_notes");
                // The note goes after the existing creator notes, separated by a blank line, so
                // the author's text is kept.
                data["creator_notes"] = ss(notes + QStringLiteral("\n\n") + v3Note());
            }
        }
        return *card;
    }
    throw KivelError(tx("No role data found", "未找到角色数据"));
}

Json RoleCardImport::readPngCardFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw KivelError(tx("Failed to decode PNG file", "无法解码PNG图片"));
    // A picture past the cap is refused before it is read whole.
    if (const QString tooLarge = UntrustedImage::sizeRefusal(f.size()); !tooLarge.isEmpty()) throw KivelError(tooLarge);
    // readPngCard checks the size again because it also accepts bytes that did not come through
    // this function.
    return readPngCard(f.readAll());
}

RoleCardImport::FileKind RoleCardImport::fileKind(const QString& path)
{
    // Only the name decides, not the content. "Card.PNG" gives "png"; without a dot lastIndexOf
    // returns -1, so mid(0) compares the whole path.
    const QString ext = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (ext == QLatin1String("png")) return FileKind::Png;
    if (ext == QLatin1String("json")) return FileKind::Json;
    return FileKind::Other;
}

Json RoleCardImport::readJsonCardFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw KivelError(tx("Cannot read file: ", "无法读取文件: ") + path);
    return readJsonCard(f.readAll());
}

Json RoleCardImport::readJsonCard(const QByteArray& bytes)
{
    bool ok = false;
    const QString text = strictUtf8(bytes, &ok);
    // Checked before parsing, so badly encoded text is refused rather than imported with
    // replacement characters.
    if (!ok) throw KivelError(tx("The file is not UTF-8 text", "文件不是UTF-8文本"));
    Json j;
    try {
        j = JsonInput::parse(ss(text));
    } catch (const std::exception& e) {
        // Parser exceptions are rethrown as KivelError, so callers handle one error type for bad
        // encoding, bad syntax and a wrong top-level kind.
        throw KivelError(QString::fromUtf8(e.what()));
    }
    // Any object passes, whatever its card version; an array such as [1] does not.
    if (!j.is_object()) throw KivelError(tx("The card is not a JSON object", "角色卡不是JSON对象"));
    return j;
}

QString RoleCardImport::worldBookFileName(const QString& roleName, const QString& bookName, qint64 nowMs)
{
    // Role "A/B", book "Lore" and time 5 give "A_B-Lore-5.txt".
    return namePart(roleName) + QLatin1Char('-') + namePart(bookName) + QLatin1Char('-') + QString::number(nowMs)
           + QStringLiteral(".txt");
}

std::optional<KnowledgeBookFile> RoleCardImport::worldBookFile(const Json& data, qint64 nowMs)
{
    // `data` is the card's inner object, not the whole card. A missing book becomes null and
    // throws below, so callers should first make sure there is one.
    const Json book = data.is_object() ? data.value("character_book", Json()) : Json();
    if (!book.is_object()) throw KivelError(tx("The world book is not an object", "世界书不是对象"));
    const auto entries = book.find("entries");
    if (entries == book.end() || !entries->is_array()) {
        throw KivelError(tx("The world book entries are not a list", "世界书的条目不是列表"));
    }
    // An empty list is not an error: no file is made, and importWorldBook passes the empty result
    // on.
    if (entries->empty()) return std::nullopt;

    const QString roleName = jsonString(data, "name");
    QString bookName = jsonString(book, "name");
    if (bookName.isEmpty()) bookName = tx("Unnamed world book", "未命名世界书");

    const QString about = tx("About ", "关于 ");
    QString text;
    for (const Json& entry : *entries) {
        if (!entry.is_object()) throw KivelError(tx("A world book entry is not an object", "世界书条目不是对象"));
        const auto enabled = entry.find("enabled");
        // Only a literal true enables an entry; a missing flag or a value such as 1 skips it. Keys
        // and content of skipped entries are not checked.
        if (enabled == entry.end() || !enabled->is_boolean() || !enabled->get<bool>()) continue;
        QStringList keys;
        if (auto k = entry.find("keys"); k != entry.end() && !k->is_null()) {
            if (!k->is_array()) throw KivelError(tx("World book entry keys are not a list", "世界书条目的关键词不是列表"));
            // Keys may be of any JSON kind, so a number 7 becomes "7"; content, by contrast, must
            // be text or absent.
            for (const Json& key : *k) keys << RoleCard::textForm(key);
        }
        QString content;
        if (auto c = entry.find("content"); c != entry.end() && !c->is_null()) {
            if (!c->is_string()) throw KivelError(tx("World book entry content is not a text", "世界书条目的内容不是文本"));
            content = qs(c->get_ref<const std::string&>());
        }
        content.replace(QLatin1String("{{char}}"), roleName);
        // For role "Mia", keys ["elf", "wood"] and content "{{char}} lives here", the English
        // output is "About elf|wood", "Mia lives here", a blank line, the separator and another
        // blank line. The last entry gets its separator too.
        text += about + keys.join(QLatin1Char('|')) + QLatin1Char('\n');
        text += content + QLatin1Char('\n');
        text += QLatin1Char('\n');
        text += QLatin1String(kBookSeparator) + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }
    return KnowledgeBookFile{worldBookFileName(roleName, bookName, nowMs), text.toUtf8()};
}

std::optional<QString> RoleCardImport::importWorldBook(const Json& data, StorageService& storage, qint64 nowMs)
{
    const auto file = worldBookFile(data, nowMs);
    if (!file) return std::nullopt;
    // The folder is unique, so the file inside can keep its intended name. It is deleted when this
    // function returns, so the file at `path` lasts only through the storage call.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kivel_world_book_XXXXXX"));
    if (!dir.isValid()) throw KivelError(tx("Temporary file creation failed", "临时文件创建失败"));
    const QString path = FileNameUtils::childPath(dir.path(), file->fileName);
    writeFile(path, file->content);
    try {
        return storage.addKnowledgeBook(path, QString());
    } catch (const KivelError&) {
        // Passed on unchanged; the handler below would otherwise catch it if it derives from
        // std::exception and rebuild it from what().
        throw;
    } catch (const std::exception& e) {
        throw KivelError(QString::fromUtf8(e.what()));
    }
}

bool RoleCardImport::isFetchableAddress(const QString& address) { return UrlDownload::isFetchable(address); }

// The address is taken by value because the coroutine suspends: a reference could outlive the
// caller's string.
QCoro::Task<UrlCardResource> RoleCardImport::fetchUrlResource(QString address, qint64 maxBytes)
{
    auto download = UrlDownload::get(address, maxBytes, kDownloadTimeoutMs);
    const UrlDownload::Reply reply = co_await std::move(download);
    if (reply.status != 200) {
        QString message = tx("Cannot get data from URL: ", "无法从URL获取数据: ") + QString::number(reply.status);
        // Status 0 means there is no HTTP status to show, so the failure text is added to explain
        // the cause.
        if (reply.status == 0) message += QStringLiteral(" (") + reply.failure + QLatin1Char(')');
        throw KivelError(message);
    }
    const QByteArray& body = reply.body;
    const QString& contentType = reply.contentType;
    const QString type = contentType.toLower();

    UrlCardResource out;
    // A substring test on the lower-cased header, so parameters as in "application/json;
    // charset=utf-8" do not matter. The address's own extension plays no part.
    if (type.contains(QLatin1String("image/png"))) {
        QDir().mkpath(AppPaths::tempDir());
        QDir().mkpath(AppPaths::documentsDir());
        const QString temp = AppPaths::tempDir() + QStringLiteral("/temp_import.png");
        writeFile(temp, body);
        if (!QFile::exists(temp)) throw KivelError(tx("Temporary file creation failed", "临时文件创建失败"));
        const QString copy = AppPaths::documentsDir() + QStringLiteral("/imported_") + QString::number(Clock::nowMs())
                             + QStringLiteral(".png");
        // QFile::copy refuses to overwrite, so a file already bearing this millisecond's name has
        // to go first.
        QFile::remove(copy);
        if (!QFile::copy(temp, copy)) throw KivelError(tx("Temporary file creation failed", "临时文件创建失败"));
        out.kind = UrlCardResource::Kind::Png;
        out.pngPath = copy;
        co_return out;
    }
    if (type.contains(QLatin1String("application/json"))) {
        out.kind = UrlCardResource::Kind::Json;
        out.card = readJsonCard(body);
        co_return out;
    }
    throw KivelError(tx("Unsupported file type: ", "不支持的文件类型: ") + contentType);
}
