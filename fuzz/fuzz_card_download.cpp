// Card downloads: the file name a Content-Disposition header gives, the names taken from the
// address, and what the downloaded bytes are recognised as. Input: one byte choosing the
// type the server declared, the header up to the first newline, then the body.
#include "FuzzSupport.h"
#include "core/discovery/BrowserDownload.h"
#include "core/discovery/CardResourceImporter.h"

namespace {
bool cleanName(const QString& name)
{
    for (const QChar c : name)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) return false;
    return true;
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    fuzzUseTempDirs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const char* const kTypes[] = {"", "application/json", "image/png", "application/octet-stream"};
    const QString mime = QString::fromLatin1(kTypes[data[0] % 4]);
    const QByteArray rest = fuzzBytes(data + 1, size - 1);
    const qsizetype cut = rest.indexOf('\n');
    const QString header = QString::fromUtf8(cut < 0 ? rest : rest.left(cut));
    const QByteArray body = cut < 0 ? QByteArray() : rest.mid(cut + 1);

    const std::optional<QString> named = BrowserDownload::filenameFromDisposition(header);
    if (named) FUZZ_CHECK(!named->isEmpty() && cleanName(*named));
    // The header read as an address too: its last path part is the other source of names.
    const QString suggested = BrowserDownload::suggestFilename(header, mime);
    FUZZ_CHECK(cleanName(suggested));
    const QString fileName = named.value_or(suggested);
    for (const QString& candidate : {fileName, header}) {
        const QString plain = BrowserDownload::plainFileName(candidate);
        FUZZ_CHECK(!plain.isEmpty() && cleanName(plain));
        FUZZ_CHECK(!plain.contains(QLatin1Char('/')) && !plain.contains(QLatin1Char('\\')));
        FUZZ_CHECK(plain != QLatin1String(".") && plain != QLatin1String(".."));
    }
    // A hub card's picture, named after its address or the card.
    const QString picture = CardResourceImporter::pictureFileName(Json{{"name", header.toStdString()}}, header);
    for (const QChar c : picture) FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f && c != QLatin1Char('/'));
    const BrowserDownload::Recognised r = BrowserDownload::recognise(body, fileName, mime);
    if (r.kind != BrowserDownload::Kind::file) FUZZ_CHECK(r.card.is_object());
    return 0;
}
