/*
 * Checks how a role card is written into a PNG picture and read back out of it. The low-level
 * tests pin down the checksum, the byte layout of a text chunk and the bounds check of the integer
 * reader; the later ones send whole pictures through embedding and extraction. Embedding throws on
 * a picture it cannot use, whereas extraction answers with an empty optional. The local helpers
 * reduce an output picture to its chunk types or text keywords, so that their order can be
 * compared.
 */
#include "PngFixtures.h"
#include "core/common/KivelError.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCard.h"

#include <gtest/gtest.h>

namespace {
Json sampleCard()
{
    return Json::parse(R"({"spec":"chara_card_v2","spec_version":"2.0","data":{"name":"Mia 米娅","description":"说话温柔 — gentle"}})");
}

QList<QByteArray> chunkTypes(const QByteArray& png)
{
    QList<QByteArray> out;
    for (const auto& c : PngProcessor::chunks(png)) out << c.type;
    return out;
}

// Lists tEXt chunks alone: zTXt and iTXt chunks do not appear even when their keyword is chara, so
// the replacement test counts those by type.
QList<QByteArray> textKeywords(const QByteArray& png)
{
    QList<QByteArray> out;
    for (const auto& t : PngProcessor::textChunks(png)) out << t.keyword;
    return out;
}
}

TEST(PngProcessor, Crc32MatchesThePngStandard)
{
    // Check values of the ISO 3309 CRC: the classic test string and the fixed IEND chunk CRC.
    EXPECT_EQ(PngProcessor::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(PngProcessor::crc32("IEND"), 0xAE426082u);
    EXPECT_EQ(PngProcessor::crc32(QByteArray()), 0u);
}

TEST(PngProcessor, TextChunkHasLengthTypeDataAndCrc)
{
    const QString text(100, QLatin1Char('A'));
    const QByteArray chunk = PngProcessor::_createTextChunk("ccv3", text);
    // The 105 data bytes are 4 keyword letters, the zero separator and 100 letters of text.
    // Length, type and CRC add 4 bytes each.
    ASSERT_EQ(chunk.size(), 4 + 4 + 105 + 4);
    EXPECT_EQ(PngProcessor::_readUint32(chunk, 0), 105u);
    EXPECT_EQ(chunk.mid(4, 4), QByteArray("tEXt"));
    EXPECT_EQ(chunk.mid(8, 5), QByteArray("ccv3\0", 5));
    // zlib.crc32(b"tEXtccv3\x00" + b"A" * 100), worked out independently.
    EXPECT_EQ(PngProcessor::_readUint32(chunk, chunk.size() - 4), 0x6D9A9249u);
}

TEST(PngProcessor, ReadUint32RefusesShortBuffers)
{
    const QByteArray b("\x01\x02\x03\x04\x05", 5);
    // Offset 1 is the last one that fits: 1 + 4 = 5, the buffer's length. Offset 2 would need 6
    // bytes and must throw.
    EXPECT_EQ(PngProcessor::_readUint32(b, 1), 0x02030405u);
    try {
        PngProcessor::_readUint32(b, 2);
        FAIL() << "no range error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Cannot read uint32 at offset 2, buffer length: 5");
    }
}

TEST(PngProcessor, EmbedThenExtractKeepsTheCardAndThePicture)
{
    const QByteArray png = samplePng();
    const QByteArray out = PngProcessor::embedJsonInPng(png, sampleCard(), "/tmp/bg.png");
    const auto back = PngProcessor::extractJsonFromPng(out);
    ASSERT_TRUE(back.has_value());
    // The first card chunk is the version 3 form; the version 2 card follows for older readers.
    const Json v3 = RoleCard::asVersion3(sampleCard());
    // The sample is a version 2 card without group_only_greetings, so the empty list and the new
    // spec values come from asVersion3().
    EXPECT_EQ(v3["spec"], "chara_card_v3");
    EXPECT_EQ(v3["spec_version"], "3.0");
    EXPECT_EQ(v3["data"]["group_only_greetings"], Json::array());
    EXPECT_EQ(v3["data"]["name"], sampleCard()["data"]["name"]);
    EXPECT_EQ(*back, v3);
    // The decoder still reads the picture, and it accepts the chunks' CRCs (libpng drops an
    // ancillary chunk whose CRC is wrong, so the text would be missing).
    EXPECT_EQ(QImage::fromData(out, "png").convertToFormat(QImage::Format_RGB32), sampleImage());
    EXPECT_EQ(decoderText(out, "ccv3"), QString::fromLatin1(PngProcessor::encodeCardText(v3)));
    EXPECT_EQ(decoderText(out, "chara"), QString::fromLatin1(PngProcessor::encodeCardText(sampleCard())));
    QByteArray badCrc = out;
    // The last 12 bytes are IEND (length, type, CRC), so size - 13 is the last CRC byte of the
    // chara chunk before it. Flipping a bit there spoils the checksum and leaves the text intact.
    badCrc[badCrc.size() - 13] = char(badCrc[badCrc.size() - 13] ^ 0x01);
    EXPECT_TRUE(decoderText(badCrc, "chara").isEmpty()) << "the decoder does not check text chunk CRCs";
    // The card chunks stand right before IEND; the other chunks are copied byte for byte.
    const auto types = chunkTypes(out);
    ASSERT_GE(types.size(), 3);
    EXPECT_EQ(types.last(), QByteArray("IEND"));
    EXPECT_EQ(types[types.size() - 2], QByteArray("tEXt"));
    EXPECT_EQ(types[types.size() - 3], QByteArray("tEXt"));
    EXPECT_TRUE(out.startsWith(png.left(png.size() - 12)));
}

TEST(PngProcessor, EmbeddingReplacesOldCardsAndAssetsButKeepsOtherChunks)
{
    const QByteArray old = PngProcessor::encodeCardText(Json{{"name", "old"}, {"description", "x"}});
    // Old cards under both keywords and the two asset chunks must go; Software, zTXt and iTXt
    // stay, although the last two have the keyword chara. The explicit sizes 7 and 10 keep the
    // zero bytes that follow the keyword, which a plain literal would lose.
    const QByteArray extra = textChunk("chara", old) + textChunk("Software", "paint")
                             + textChunk("ccv3", old) + textChunk("chara-ext-asset_:0", "aGk=")
                             + textChunk("chara-ext-asset_:whatever", "aGk=")
                             + rawChunk("zTXt", QByteArray("chara\0\0", 7) + "x")
                             + rawChunk("iTXt", QByteArray("chara\0\0\0\0\0", 10) + "y");
    const QByteArray png = withChunksAfterHeader(samplePng(), extra);
    ASSERT_TRUE(decodes(png));

    const QByteArray once = PngProcessor::embedJsonInPng(png, sampleCard());
    const QByteArray twice = PngProcessor::embedJsonInPng(once, sampleCard());
    for (const QByteArray& out : {once, twice}) {
        // Software comes first because it keeps its place after the header, while the new cards go
        // in before IEND.
        EXPECT_EQ(textKeywords(out), (QList<QByteArray>{"Software", "ccv3", "chara"}));
        EXPECT_EQ(chunkTypes(out).count("zTXt"), 1);
        EXPECT_EQ(chunkTypes(out).count("iTXt"), 1);
        EXPECT_EQ(*PngProcessor::extractJsonFromPng(out), RoleCard::asVersion3(sampleCard()));
    }
    // Embedding the same card again must not grow the file: the second pass replaces the first
    // pass's chunks with equal ones.
    EXPECT_EQ(once, twice);
}

TEST(PngProcessor, EmbeddingRefusesWhatCannotCarryACard)
{
    struct Case {
        const char* name;
        QByteArray input;
    };
    // The garbage case starts with a correct 8-byte signature, so checking the signature alone
    // would let it through.
    const Case cases[] = {
        {"jpeg", encodeImage(sampleImage(), "jpeg")},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\nnot really a picture", 28)},
        {"empty", QByteArray()},
        {"no IEND", withoutIend(samplePng())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PngProcessor::embedJsonInPng(c.input, sampleCard());
            ADD_FAILURE() << "embedding succeeded";
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().startsWith("Failed to embed JSON in PNG: ")) << e.message().toStdString();
        }
        EXPECT_FALSE(PngProcessor::extractJsonFromPng(c.input).has_value());
    }
}

TEST(PngProcessor, TruncatedLastChunkIsDroppedAndIgnored)
{
    const QByteArray png = samplePng();
    // A chunk after IEND whose declared length runs past the end of the file.
    QByteArray truncated = png + rawChunk("tEXt", QByteArray("ccv3\0", 5) + "QUFB").left(12);
    // left(12) keeps the length, the type and the 4 letters ccv3. The low byte of the big-endian
    // length becomes 200, so the chunk claims 200 data bytes where 4 remain.
    truncated[png.size() + 3] = char(200);
    const QByteArray out = PngProcessor::embedJsonInPng(truncated, sampleCard());
    EXPECT_EQ(chunkTypes(out).last(), QByteArray("IEND"));
    EXPECT_EQ(*PngProcessor::extractJsonFromPng(out), RoleCard::asVersion3(sampleCard()));
    EXPECT_FALSE(PngProcessor::extractJsonFromPng(truncated).has_value());
}

TEST(PngProcessor, ExtractionTakesTheFirstReadableCardChunkInFileOrder)
{
    const Json chara = Json{{"name", "from chara"}, {"description", ""}};
    const Json ccv3 = Json{{"name", "from ccv3"}, {"description", ""}};
    const QByteArray charaText = PngProcessor::encodeCardText(chara);
    const QByteArray ccv3Text = PngProcessor::encodeCardText(ccv3);
    struct Case {
        const char* name;
        QByteArray chunks;
        std::optional<Json> expected;
    };
    // An empty text is passed over and the next card chunk is tried, but a text that fails to
    // decode ends the search: the broken chara chunk hides the good ccv3 chunk behind it.
    // RoleCardImport::readPngCard() differs, as it goes on to the next chunk.
    const Case cases[] = {
        {"chara before ccv3", textChunk("chara", charaText) + textChunk("ccv3", ccv3Text), chara},
        {"ccv3 before chara", textChunk("ccv3", ccv3Text) + textChunk("chara", charaText), ccv3},
        {"empty ccv3 skipped", textChunk("ccv3", "") + textChunk("chara", charaText), chara},
        {"keyword must match exactly", textChunk("Chara", charaText) + textChunk("ccv3x", ccv3Text), std::nullopt},
        {"list is no card", textChunk("ccv3", QByteArray("[1,2]").toBase64()), std::nullopt},
        {"not base64", textChunk("ccv3", "@@@@"), std::nullopt},
        {"not utf-8", textChunk("ccv3", QByteArray("{\"name\":\"\xff\"}").toBase64()), std::nullopt},
        {"not json", textChunk("ccv3", QByteArray("{name").toBase64()), std::nullopt},
        {"broken first chunk decides", textChunk("chara", "@@") + textChunk("ccv3", ccv3Text), std::nullopt},
        {"no text chunk", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = withChunksAfterHeader(samplePng(), c.chunks);
        // Rules out a broken picture as the reason for a missing card.
        ASSERT_TRUE(decodes(png));
        EXPECT_EQ(PngProcessor::extractJsonFromPng(png), c.expected);
    }
}
