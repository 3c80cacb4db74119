// Markdown of a reply rendered into the document a bubble paints (md4c and the builder's
// frames, lists, tables and pictures), on any text.
#include "FuzzSupport.h"
#include "core/chatview/MarkdownDocumentBuilder.h"
#include "core/chatview/MarkdownStyle.h"

#include <QGuiApplication>
#include <QTextDocument>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Layout needs fonts, so this one target runs a GUI application without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    fuzzSilenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384) return -1; // a reply's body; longer ones are cut into bodies of this order
    static const MarkdownStyle style;
    QTextDocument doc;
    MarkdownDocumentBuilder::render(doc, fuzzText(data, size), style,
                                    [](const QString& source) { return QStringLiteral("img:%1").arg(qHash(source)); });
    // Layout is Qt's own and most of the time of an input: what is ours is the document built.
    FUZZ_CHECK(doc.blockCount() >= 1);
    return 0;
}
