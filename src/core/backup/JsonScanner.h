#pragma once
#include "core/common/JsonInput.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <string>

class QIODevice;

// Bytes read in order from somewhere: a file, or an archive entry as it is decrypted and
// inflated.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `max` bytes into `into`; 0 at the end. Throws KivelError when the source fails.
    virtual qint64 read(char* into, qint64 max) = 0;
};

// A file read from its start.
class FileSource : public ByteSource {
public:
    explicit FileSource(const QString& path); // throws KivelError when it cannot be opened
    ~FileSource() override;
    qint64 read(char* into, qint64 max) override;
    qint64 size() const;

private:
    std::unique_ptr<QIODevice> file_;
    QString path_;
};

// A check of JSON text in one pass that holds no value: what it keeps is a fixed buffer, the
// nesting and the text of keys and of the strings a handler asks for, each up to kKeptText. A
// record of one string of a gigabyte costs what a short one does. It takes what the
// application's parser takes, and nothing else: a byte order mark, the four blanks, strict
// numbers (one that overflows a double is refused, as the parser refuses it), escapes with
// their surrogate pairs, well-formed UTF-8, one value and nothing after it; and it refuses
// nesting deeper than `maxDepth`.
class JsonScanner {
public:
    static constexpr qint64 kKeptText = 64 * 1024;
    enum class Kind { Null, Boolean, Number, String };
    struct Scalar {
        Kind kind = Kind::Null;
        qint64 begin = 0, end = 0; // where its text lies in the input, quotes included
        qint64 length = 0;         // a string's bytes once decoded; a number's characters
        bool kept = false;         // `text` holds all of it
        std::string text;          // the decoded string, the number as written, or "true" / "false" / "null"
    };
    // Told of the text as it is read; any call may answer false to stop the scan there.
    class Handler {
    public:
        virtual ~Handler() = default;
        // `depth` counts the containers around what is reported (0 for the top value).
        virtual bool open(bool object, qint64 at, int depth);
        virtual bool close(bool object, qint64 end, int depth, qint64 count);
        virtual bool key(const Scalar& key, int depth);
        virtual bool value(const Scalar& value, int depth);
        // Whether the text of the string value about to be read is wanted (keys are always kept).
        virtual bool keepText(int depth);
    };

    explicit JsonScanner(ByteSource& source, int maxDepth = JsonInput::kMaxDepth);
    ~JsonScanner();
    JsonScanner(const JsonScanner&) = delete;
    JsonScanner& operator=(const JsonScanner&) = delete;

    // True when the input is one JSON value; false when it is not (error() says why) or when
    // the handler stopped the scan (stopped()). Throws what the source throws.
    bool scan(Handler& handler);
    const QString& error() const { return error_; }
    bool stopped() const { return stopped_; }
    bool tooDeep() const { return tooDeep_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    QString error_;
    bool stopped_ = false;
    bool tooDeep_ = false;
};
