#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <optional>

class QNetworkCookieJar;

// The in-app browser's downloads: fetching a file the way the page would (its cookies, its
// user agent), recognising role cards in what arrives, and keeping everything else in a
// downloads folder of its own.
class BrowserDownload {
public:
    static constexpr qint64 kMaxBytes = 32LL * 1024 * 1024;
    // Of a refusal only this much is read; its words are not shown.
    static constexpr qint64 kRefusalBytes = 64 * 1024;
    static constexpr int kTimeoutMs = 30000;
    static constexpr int kMaxRedirects = 10;
    static void setTimeoutMsForTests(int ms); // 0 restores kTimeoutMs
    // A script's base64 text of at most kMaxBytes bytes.
    static constexpr qint64 kMaxBase64Chars = (kMaxBytes + 2) / 3 * 4;

    struct Request {
        QString address;
        QString disposition; // the response header the web view saw, if any
        QString mimeType;
        QString pageUrl;     // the page being browsed (only its origin is sent)
        QString userAgent;
    };
    struct File {
        QByteArray bytes;
        QString fileName;
        QString mimeType;
    };
    // GET over http/https, taken only when it came whole (WholeReply). Redirects are followed
    // one hop at a time, each hop carrying the cookies `jar` holds for its own address. Throws
    // KivelError: a status other than 200 gives "Cannot get data from URL: <status>"; a body
    // cut short, its cause.
    static QCoro::Task<File> fetch(Request request, const QNetworkCookieJar* jar);

    // A script's message {data, filename, mimeType}; throws KivelError when the data is too
    // large or not base64.
    static File fromMessage(const Json& message);

    // The name a Content-Disposition header gives (filename* before filename, a plain name
    // percent-decoded when it decodes); nullopt when it gives none, or one holding a control
    // character.
    static std::optional<QString> filenameFromDisposition(const QString& header);
    static QString suggestFilename(const QString& address, const QString& mimeType);
    // The last part of a name that may hold directories, without control characters and
    // without the invisible ones that change how it reads (bidirectional controls, zero-width
    // characters); "", "." and ".." give "download".
    static QString plainFileName(const QString& name);
    // The Referer sent: the page's origin with a closing slash, or "" for a page of no web origin.
    static QString refererFor(const QString& pageUrl);
    static QString cookieHeader(const QList<QNetworkCookie>& cookies);

    static bool isCardJson(const Json& value);
    enum class Kind { jsonCard, pngCard, file };
    struct Recognised {
        Kind kind = Kind::file;
        Json card;
    };
    static Recognised recognise(const QByteArray& bytes, const QString& fileName, const QString& mimeType);

    // The folder files that are not cards are kept in.
    static QString downloadsFolder();
    // Writes the bytes under a free name in downloadsFolder() (an existing file is never
    // replaced), shortened to the file system's limit with its extension kept; gives the
    // path. Throws KivelError.
    static QString saveFile(const QByteArray& bytes, const QString& fileName);
    // The picture a PNG card brings to the editor, "<ms>.png" in the temporary folder.
    static QString writeTemporaryPng(const QByteArray& bytes, qint64 nowMs);
};
