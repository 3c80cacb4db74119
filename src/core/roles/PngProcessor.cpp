#include "core/roles/PngProcessor.h"
#include "core/util/UntrustedImage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleCard.h"
#include "core/common/JsonInput.h"

#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <array>
#include <stdexcept>

namespace {
const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void appendUint32(QByteArray& out, quint32 v)
{
    out.append(char((v >> 24) & 0xFF));
    out.append(char((v >> 16) & 0xFF));
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

// The keyword of a tEXt chunk's data, or nothing when the data has no 0 byte.
std::optional<QByteArray> keywordOf(const QByteArray& data)
{
    const qsizetype zero = data.indexOf('\0');
    if (zero < 0) return std::nullopt;
    return data.left(zero);
}

bool isCardChunkKeyword(const QByteArray& keyword)
{
    return keyword == PngProcessor::kCardKeyword || keyword == PngProcessor::kLegacyCardKeyword;
}
}

quint32 PngProcessor::crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = makeCrcTable();
    quint32 c = 0xFFFFFFFFu;
    for (char ch : bytes) c = table[(c ^ quint8(ch)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

quint32 PngProcessor::_readUint32(const QByteArray& bytes, qint64 offset)
{
    if (offset < 0 || offset + 4 > bytes.size()) {
        throw std::out_of_range(("Cannot read uint32 at offset " + std::to_string(offset)
                                 + ", buffer length: " + std::to_string(bytes.size())));
    }
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

QByteArray PngProcessor::_createTextChunk(const QString& keyword, const QString& text)
{
    const QByteArray k = keyword.toUtf8();
    const QByteArray t = text.toUtf8();
    QByteArray typeAndData("tEXt");
    typeAndData.append(k);
    typeAndData.append('\0');
    typeAndData.append(t);
    QByteArray out;
    out.reserve(typeAndData.size() + 8);
    appendUint32(out, quint32(k.size() + 1 + t.size()));
    out.append(typeAndData);
    appendUint32(out, crc32(typeAndData));
    return out;
}

bool PngProcessor::hasPngSignature(const QByteArray& bytes)
{
    return bytes.startsWith(kSignature);
}

bool PngProcessor::decodesAsPng(const QByteArray& bytes)
{
    return hasPngSignature(bytes) && !UntrustedImage::decode(bytes, "png").isNull();
}

QList<PngChunk> PngProcessor::chunks(const QByteArray& png)
{
    QList<PngChunk> out;
    const qint64 size = png.size();
    qint64 offset = 8;
    while (offset < size) {
        if (size - offset < 8) break;
        PngChunk chunk;
        chunk.offset = offset;
        chunk.dataLength = _readUint32(png, offset);
        chunk.type = png.mid(offset + 4, 4);
        chunk.complete = offset + 12 + chunk.dataLength <= size;
        if (chunk.complete) chunk.data = png.mid(offset + 8, chunk.dataLength);
        out << chunk;
        offset += chunk.dataLength + 12;
    }
    return out;
}

QList<PngTextChunk> PngProcessor::textChunks(const QByteArray& png)
{
    QList<PngTextChunk> out;
    for (const PngChunk& c : chunks(png)) {
        if (c.type != "tEXt" || !c.complete) continue;
        const auto keyword = keywordOf(c.data);
        if (!keyword) continue;
        out << PngTextChunk{*keyword, c.data.mid(keyword->size() + 1)};
    }
    return out;
}

QByteArray PngProcessor::exifData(const QByteArray& png)
{
    for (const PngChunk& c : chunks(png)) {
        if (c.type == "eXIf" && c.complete) return c.data;
    }
    return {};
}

QByteArray PngProcessor::encodeCardText(const Json& card)
{
    return QByteArray::fromStdString(card.dump()).toBase64();
}

std::optional<Json> PngProcessor::decodeCardText(const QByteArray& base64Text)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64Text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(decoded.decoded);
    if (utf8.hasError()) return std::nullopt;
    try {
        Json j = JsonInput::parse(decoded.decoded.toStdString());
        if (!j.is_object()) return std::nullopt;
        return j;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QByteArray PngProcessor::embedJsonInPng(const QByteArray& png, const Json& card, const QString& path)
{
    try {
        if (const QString tooLarge = UntrustedImage::sizeRefusal(png.size()); !tooLarge.isEmpty())
            throw std::invalid_argument(tooLarge.toStdString());
        if (!decodesAsPng(png)) throw std::invalid_argument(tx("Invalid PNG file", "无效的PNG文件").toStdString());
        const QByteArray text = encodeCardText(card);
        const QByteArray v3Text = encodeCardText(RoleCard::asVersion3(card));
        QByteArray out = kSignature;
        out.reserve(png.size() + text.size() + v3Text.size() + 48);
        bool wroteCard = false;
        for (const PngChunk& c : chunks(png)) {
            if (c.type == "tEXt" && c.complete) {
                const auto keyword = keywordOf(c.data);
                if (keyword && (isCardChunkKeyword(*keyword) || keyword->startsWith(kAssetKeywordPrefix))) continue;
            }
            if (c.type == "IEND") {
                // The version 3 card first, so a reader taking the first card chunk gets it too;
                // then the version 2 card for readers that know only its keyword.
                out.append(_createTextChunk(QString::fromLatin1(kCardKeyword), QString::fromLatin1(v3Text)));
                out.append(_createTextChunk(QString::fromLatin1(kLegacyCardKeyword), QString::fromLatin1(text)));
                wroteCard = true;
            }
            if (c.complete) out.append(png.mid(c.offset, c.dataLength + 12));
        }
        // Without IEND the card would sit nowhere a reader looks; a picture that cannot carry
        // it must not come back looking like a card.
        if (!wroteCard) throw std::invalid_argument(tx("PNG file has no IEND chunk", "PNG文件缺少IEND块").toStdString());
        qDebug() << "PngProcessor: embedded card of" << text.size() << "base64 bytes into" << path;
        return out;
    } catch (const std::exception& e) {
        const QString cause = QString::fromUtf8(e.what());
        qWarning() << "PngProcessor: embedding failed for" << path << cause;
        throw KivelError(tx("Failed to embed JSON in PNG: ", "在PNG中嵌入JSON失败: ") + cause);
    }
}

std::optional<Json> PngProcessor::extractJsonFromPng(const QByteArray& png)
{
    try {
        if (!decodesAsPng(png)) return std::nullopt;
        for (const PngTextChunk& t : textChunks(png)) {
            if (!isCardChunkKeyword(t.keyword) || t.text.isEmpty()) continue;
            // The first card chunk in file order decides, whether it reads or not.
            return decodeCardText(t.text);
        }
    } catch (const std::exception& e) {
        qWarning() << "PngProcessor: extraction failed:" << e.what();
    }
    return std::nullopt;
}
