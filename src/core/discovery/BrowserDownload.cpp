#include "core/discovery/BrowserDownload.h"

#include "core/ai/WholeReply.h"
#include "core/common/AppPaths.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleCardImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
bool isWebUrl(const QUrl& url)
{
    const QString s = url.scheme().toLower();
    return url.isValid() && (s == QLatin1String("http") || s == QLatin1String("https")) && !url.host().isEmpty();
}

// decodeURIComponent's rule: every "%" starts an escape and the bytes they give are UTF-8.
std::optional<QString> utf8PercentDecoded(const QString& text)
{
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (badEscape.match(text).hasMatch()) return std::nullopt;
    const QByteArray raw = QByteArray::fromPercentEncoding(text.toUtf8());
    const QString decoded = QString::fromUtf8(raw);
    if (decoded.toUtf8() != raw) return std::nullopt;
    return decoded;
}

// A plain name is percent-decoded when it decodes (hubs send names that way); a stray "%" or
// bytes that are not UTF-8 leave it as it was found.
QString percentDecoded(const QString& text) { return utf8PercentDecoded(text).value_or(text); }

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// An ISO-8859-1 ext-value: each escape is one byte, which is its own code point.
QString latin1PercentDecoded(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += QChar(char16_t(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An RFC 8187 ext-value, charset'language'value; nullopt for a charset other than UTF-8 and
// ISO-8859-1 or a value that does not decode.
std::optional<QString> extValue(const QString& text)
{
    const qsizetype charsetEnd = text.indexOf(QLatin1Char('\''));
    if (charsetEnd <= 0) return std::nullopt;
    const qsizetype languageEnd = text.indexOf(QLatin1Char('\''), charsetEnd + 1);
    if (languageEnd < 0) return std::nullopt;
    const QString charset = text.left(charsetEnd).toLower();
    const QString value = text.mid(languageEnd + 1);
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8")) return utf8PercentDecoded(value);
    if (charset == QLatin1String("iso-8859-1")) return latin1PercentDecoded(value);
    return std::nullopt;
}

bool isControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); }

bool hasControl(const QString& text) { return std::any_of(text.cbegin(), text.cend(), isControl); }

// Characters that show nothing of their own but change how a name reads: the bidirectional
// embeddings, overrides and isolates ("evil\u202Etxt.exe" shows as "evilexe.txt"), the
// direction marks and the zero-width ones.
bool isInvisible(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || u == 0x2060 || (u >= 0x2066 && u <= 0x2069)
           || u == 0xFEFF;
}

QString withoutControls(QString text)
{
    text.removeIf([](QChar c) { return isControl(c) || isInvisible(c); });
    return text;
}

// The longest name a file of `dir` may have, in bytes.
qsizetype nameLimit(const QString& dir)
{
    const long limit = ::pathconf(QFile::encodeName(dir).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : 255;
}

// `head` + `tail` within `limit` bytes of UTF-8: the head loses whole characters from its end,
// so the tail (the extension, a " (2)") stays. A tail that leaves no room is cut with the rest.
QString fittedName(QString head, const QString& tail, qsizetype limit)
{
    const qsizetype tailBytes = tail.toUtf8().size();
    if (head.toUtf8().size() + tailBytes <= limit) return head + tail;
    if (tailBytes >= limit / 2) return fittedName(head + tail, QString(), limit);
    const std::u32string chars = head.toStdU32String();
    qsizetype bytes = tailBytes;
    size_t kept = 0;
    for (; kept < chars.size(); ++kept) {
        const char32_t c = chars[kept];
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > limit) break;
        bytes += width;
    }
    return QString::fromStdU32String(chars.substr(0, kept)) + tail;
}
}

QString BrowserDownload::refererFor(const QString& pageUrl)
{
    const QUrl u(pageUrl);
    if (!isWebUrl(u)) return QString();
    return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString()
           + QLatin1Char('/');
}

QString BrowserDownload::cookieHeader(const QList<QNetworkCookie>& cookies)
{
    QStringList parts;
    for (const QNetworkCookie& c : cookies) parts << QString::fromUtf8(c.name() + '=' + c.value());
    return parts.join(QStringLiteral("; "));
}

namespace {
TestSetting<int> timeout(BrowserDownload::kTimeoutMs);
}

void BrowserDownload::setTimeoutMsForTests(int ms) { timeout.set(ms > 0 ? ms : kTimeoutMs); }

QCoro::Task<BrowserDownload::File> BrowserDownload::fetch(Request request, const QNetworkCookieJar* jar)
{
    QUrl url(request.address);
    const QString referer = refererFor(request.pageUrl);
    for (int hop = 0;; ++hop) {
        if (!isWebUrl(url))
            throw KivelError(tx("Only http and https addresses can be fetched: ", "只能获取 http 或 https 地址: ") + url.toString());
        AIHttpRequest r;
        r.url = url;
        // Hops are followed here so that each one carries the cookies of its own site only.
        if (jar) {
            const QString cookies = cookieHeader(jar->cookiesForUrl(url));
            if (!cookies.isEmpty()) r.headers.push_back({"Cookie", cookies.toUtf8()});
        }
        if (!referer.isEmpty()) r.headers.push_back({"Referer", referer.toUtf8()});
        if (!request.userAgent.isEmpty()) r.headers.push_back({"User-Agent", request.userAgent.toUtf8()});
        // A file is saved only when it came whole, and never past the cap.
        const WholeReply reply = co_await WholeReply::fetch(r, AIHttpTimeouts{timeout.get(), timeout.get()}, {kMaxBytes, kRefusalBytes});
        if (reply.tooLarge) throw KivelError(tx("The download is larger than %1 KB", "下载内容超过 %1 KB").arg(kMaxBytes / 1024));
        if (reply.timedOut()) throw KivelError(tx("The request timed out: ", "请求超时: ") + url.toString());
        const int status = reply.status;
        if (status == 0) throw KivelError(reply.failure);
        if (status >= 300 && status < 400 && !reply.header("Location").isEmpty()) {
            if (hop >= kMaxRedirects) throw KivelError(tx("Too many redirects", "重定向次数过多"));
            url = url.resolved(QUrl(QString::fromUtf8(reply.header("Location"))));
            continue;
        }
        if (status != 200) throw KivelError(tx("Cannot get data from URL: ", "无法从URL获取数据: ") + QString::number(status));
        if (!reply.failure.isEmpty()) throw KivelError(reply.failure);
        File f;
        f.bytes = reply.body;
        f.mimeType = !request.mimeType.isEmpty() ? request.mimeType : QString::fromLatin1(reply.header("Content-Type"));
        f.fileName = filenameFromDisposition(request.disposition).value_or(suggestFilename(request.address, f.mimeType));
        co_return f;
    }
}

BrowserDownload::File BrowserDownload::fromMessage(const Json& message)
{
    auto text = [&](const char* key, const char* fallback) {
        if (!message.is_object() || !message.contains(key) || message[key].is_null()) return QString::fromLatin1(fallback);
        const Json& v = message[key];
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
    };
    const QString data = text("data", "");
    if (data.size() > kMaxBase64Chars)
        throw KivelError(tx("The download is larger than %1 KB", "下载内容超过 %1 KB").arg(kMaxBytes / 1024));
    auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw KivelError(tx("The file's data is not base64", "文件数据不是 base64"));
    return File{*decoded, text("filename", "download"), text("mimeType", "application/octet-stream")};
}

std::optional<QString> BrowserDownload::filenameFromDisposition(const QString& header)
{
    // RFC 6266, read as browsers do: the type ends at the first ";", each parameter's first
    // occurrence counts, a quoted string takes backslash escapes, an unquoted value runs to the
    // next ";", and a decodable filename* wins over filename wherever either stands.
    const qsizetype len = header.size();
    auto isSpace = [&](qsizetype i) { return header[i] == QLatin1Char(' ') || header[i] == QLatin1Char('\t'); };
    std::optional<QString> plain;
    std::optional<std::pair<QString, bool>> extended; // the value, and whether it was quoted
    auto keep = [&](const QString& key, const QString& value, bool quoted) {
        if (key == QLatin1String("filename") && !plain) plain = value;
        if (key == QLatin1String("filename*") && !extended) extended = std::make_pair(value, quoted);
    };
    qsizetype i = header.indexOf(QLatin1Char(';'));
    while (i >= 0 && i < len) {
        ++i; // past the ";"
        while (i < len && isSpace(i)) ++i;
        const qsizetype keyStart = i;
        while (i < len && header[i] != QLatin1Char(';') && header[i] != QLatin1Char('=')) ++i;
        if (i >= len) break;
        if (header[i] == QLatin1Char(';')) continue; // a parameter without a value
        qsizetype keyEnd = i;
        while (keyEnd > keyStart && isSpace(keyEnd - 1)) --keyEnd;
        const QString key = header.mid(keyStart, keyEnd - keyStart).toLower();
        ++i; // past the "="
        while (i < len && isSpace(i)) ++i;
        if (i < len && header[i] == QLatin1Char('"')) {
            QString value;
            bool closed = false;
            for (++i; i < len;) {
                const QChar c = header[i++];
                if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                value += c == QLatin1Char('\\') && i < len ? header[i++] : c;
            }
            if (closed) keep(key, value, true); // an unterminated string names nothing
        } else {
            const qsizetype valueStart = i;
            while (i < len && header[i] != QLatin1Char(';')) ++i;
            qsizetype valueEnd = i;
            while (valueEnd > valueStart && isSpace(valueEnd - 1)) --valueEnd;
            keep(key, header.mid(valueStart, valueEnd - valueStart), false);
        }
        while (i < len && header[i] != QLatin1Char(';')) ++i; // what follows a quoted string
    }
    std::optional<QString> name;
    if (extended && !extended->second) name = extValue(extended->first);
    if (!name && plain) name = percentDecoded(*plain);
    // A control character would cut the name short on disk (a NUL) or hide part of it.
    if (!name || name->isEmpty() || hasControl(*name)) return std::nullopt;
    return name;
}

QString BrowserDownload::suggestFilename(const QString& address, const QString& mimeType)
{
    QString base = QStringLiteral("download");
    const QUrl u(address);
    if (u.isValid() && !u.path().isEmpty()) {
        const QString path = u.path(QUrl::FullyDecoded);
        base = withoutControls(path.section(QLatin1Char('/'), -1));
    }
    const QString lower = base.toLower();
    if (mimeType.contains(QLatin1String("application/json")) && !lower.endsWith(QLatin1String(".json")))
        return base + QStringLiteral(".json");
    if (mimeType.contains(QLatin1String("image/png")) && !lower.endsWith(QLatin1String(".png")))
        return base + QStringLiteral(".png");
    return base.isEmpty() ? QStringLiteral("download") : base;
}

QString BrowserDownload::plainFileName(const QString& name)
{
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // Whatever gave the name (a header, a page's script, the web view), no control character
    // reaches the file system.
    const QString last = withoutControls(name.mid(cut + 1));
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return QStringLiteral("download");
    return last;
}

bool BrowserDownload::isCardJson(const Json& value)
{
    if (!value.is_object()) return false;
    if (value.contains("spec") && value["spec"].is_string()) {
        const std::string spec = value["spec"].get<std::string>();
        if (spec == "chara_card_v2" || spec == "chara_card_v3") return true;
    }
    return value.contains("name") && value.contains("description");
}

BrowserDownload::Recognised BrowserDownload::recognise(const QByteArray& bytes, const QString& fileName, const QString& mimeType)
{
    const QString lower = fileName.toLower();
    if (mimeType.contains(QLatin1String("application/json")) || lower.endsWith(QLatin1String(".json"))) {
        // Text that is not JSON, or JSON that is not a card, is kept as a file like any other.
        const Json parsed = JsonInput::tryParse(bytes);
        if (!parsed.is_discarded() && isCardJson(parsed)) return Recognised{Kind::jsonCard, parsed};
        return {};
    }
    if (mimeType.contains(QLatin1String("image/png")) || lower.endsWith(QLatin1String(".png"))) {
        try {
            // The V3 note is added by the reader only when a "ccv3" chunk was present.
            return Recognised{Kind::pngCard, RoleCardImport::readPngCard(bytes)};
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

QString BrowserDownload::downloadsFolder() { return AppPaths::documentsDir() + QStringLiteral("/downloads"); }

QString BrowserDownload::saveFile(const QByteArray& bytes, const QString& fileName)
{
    const QString dir = downloadsFolder();
    if (!QDir().mkpath(dir)) throw KivelError(tx("Cannot create the folder ", "无法创建文件夹 ") + dir);
    const QString name = plainFileName(fileName);
    const QFileInfo info(name);
    const QString stem = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // A name past the file system's limit would fail to open ("File name too long").
    const qsizetype limit = nameLimit(dir);
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = dir + QLatin1Char('/')
                                  + (n == 0 ? fittedName(name.chopped(suffix.size()), suffix, limit)
                                            : fittedName(stem, QStringLiteral(" (%1)%2").arg(n).arg(suffix), limit));
        QFile f(candidate);
        // NewOnly: a file that appeared meanwhile is never replaced.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (f.exists()) continue;
            throw KivelError(f.errorString());
        }
        if (f.write(bytes) != bytes.size()) {
            const QString why = f.errorString();
            f.remove();
            throw KivelError(why);
        }
        return candidate;
    }
    throw KivelError(tx("No free file name for ", "没有可用的文件名: ") + name);
}

QString BrowserDownload::writeTemporaryPng(const QByteArray& bytes, qint64 nowMs)
{
    QDir().mkpath(AppPaths::tempDir());
    const QString path = AppPaths::tempDir() + QStringLiteral("/%1.png").arg(nowMs);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) throw KivelError(f.errorString());
    return path;
}
