#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The embedding file of a knowledge book: a compact JSON array of {"content", "embeddings"}
// objects. Books of a few megabytes give files of hundreds of megabytes, so this reads and
// writes the format directly (shortest float text, one pass, no document tree); the result
// is the same as a JSON library's.
class KnowledgeVectorFile {
public:
    KnowledgeVectorFile() = delete;

    // `vectors[i]` belongs to `contents[i]`; both have the same length.
    static QByteArray encode(const QStringList& contents, const std::vector<std::vector<float>>& vectors);

    struct Decoded {
        std::vector<QString> contents;
        std::vector<float> matrix; // chunk after chunk, `dims` numbers each
        int dims = 0;
        int size() const { return int(contents.size()); }
    };
    // Reads any JSON text of the format (keys in either order, further keys ignored, any
    // spacing). Throws KivelError when it is not such an array or the vectors differ in length.
    static Decoded decode(const QByteArray& text);
    // The double whose shortest text is the float's own (0.1f as 0.1, not 0.10000000149...).
    static double shortest(float value);
};
