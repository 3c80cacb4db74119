// PNG chunks and card extraction: the chunk walk, the text chunks, the card reader's whole
// road (EXIF, ccv3, chara) and the guarded decoder, on any bytes.
#include "FuzzSupport.h"
#include "core/common/KivelError.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCard.h"
#include "core/roles/RoleCardImport.h"
#include "core/util/UntrustedImage.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input is a PNG as far as the signature goes; the rest is the fuzzer's.
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + fuzzBytes(data, size);
    const bool sound = UntrustedImage::pngStructureIsSound(png);
    for (const PngChunk& c : PngProcessor::chunks(png)) {
        FUZZ_CHECK(c.offset >= 8 && c.offset < png.size());
        if (c.complete) FUZZ_CHECK(c.data.size() == c.dataLength);
    }
    PngProcessor::textChunks(png);
    PngProcessor::exifData(png);
    if (auto card = PngProcessor::extractJsonFromPng(png)) {
        FUZZ_CHECK(card->is_object());
        RoleCard::asVersion3(*card);
    }
    try {
        const Json card = RoleCardImport::readPngCard(png);
        FUZZ_CHECK(sound); // a card only ever comes out of a file whose chunks are whole
        RoleCard::toRoleConfig(card);
        RoleCard::cardName(card);
    } catch (const KivelError&) {
    }
    return 0;
}
