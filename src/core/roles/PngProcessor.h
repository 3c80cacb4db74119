#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One chunk of a PNG file as it stands in the bytes.
struct PngChunk {
    QByteArray type;     // the 4 type characters
    qint64 offset = 0;   // where its length field starts
    qint64 dataLength = 0;
    bool complete = false; // the whole chunk (data and CRC) lies inside the file
    QByteArray data;     // only when complete
};

// A tEXt chunk split at its first 0 byte.
struct PngTextChunk {
    QByteArray keyword;
    QByteArray text;
};

// Character cards travel inside PNG pictures as a tEXt chunk holding base64 of the card's
// compact UTF-8 JSON. The chunks are walked on the raw bytes so the pixels are never
// re-encoded; the picture is decoded once only to prove it is a PNG at all.
class PngProcessor {
public:
    // Keywords of the card chunks: version 3 cards, and version 2 cards for older readers.
    static constexpr const char* kCardKeyword = "ccv3";
    static constexpr const char* kLegacyCardKeyword = "chara";
    static constexpr const char* kAssetKeywordPrefix = "chara-ext-asset_:";

    // A new PNG carrying the card directly before IEND, with every earlier card chunk removed:
    // a "ccv3" chunk with its version 3 form, then a "chara" chunk with `card` itself.
    // Throws KivelError "Failed to embed JSON in PNG: <cause>" (not a PNG, no IEND, ...).
    static QByteArray embedJsonInPng(const QByteArray& png, const Json& card, const QString& path = QString());
    // The first tEXt chunk keyed "chara" or "ccv3" decoded as a JSON object; nothing on any failure.
    static std::optional<Json> extractJsonFromPng(const QByteArray& png);

    // One complete tEXt chunk: length, type, keyword, 0, text, CRC.
    static QByteArray _createTextChunk(const QString& keyword, const QString& text);
    // Big-endian unsigned 32-bit value; throws std::out_of_range when fewer than 4 bytes remain.
    static quint32 _readUint32(const QByteArray& bytes, qint64 offset);

    // CRC-32 of the PNG standard (ISO 3309 polynomial, the same as zlib's crc32).
    static quint32 crc32(const QByteArray& bytes);

    static bool hasPngSignature(const QByteArray& bytes);
    // True when the image codec decodes the bytes as a PNG picture.
    static bool decodesAsPng(const QByteArray& bytes);
    // Every chunk from offset 8 on, in file order; a last chunk that runs past the end is
    // reported with complete == false, and the walk stops when fewer than 8 bytes remain.
    static QList<PngChunk> chunks(const QByteArray& png);
    // The complete tEXt chunks that hold a 0 byte, in file order.
    static QList<PngTextChunk> textChunks(const QByteArray& png);
    // The data of the first complete eXIf chunk, or empty.
    static QByteArray exifData(const QByteArray& png);
    // base64 -> strict UTF-8 -> JSON object; nothing when any step fails.
    static std::optional<Json> decodeCardText(const QByteArray& base64Text);
    // base64 of the card's compact UTF-8 JSON.
    static QByteArray encodeCardText(const Json& card);
};
