#pragma once
// Records are ordered JSON (key order survives a round trip and 9.0 stays 9.0).
// These helpers are the one boundary between JSON's UTF-8 std::string and QString.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string ss(const QString& s) { return s.toStdString(); }

// The text of `key`: strings as they are, numbers and booleans written out, anything else `def`.
QString jsonString(const Json& obj, const char* key, const QString& def = QString());
// Like jsonString but for a value that is itself the text.
QString jsonToString(const Json& value, const QString& def = QString());
// Flags stored as "true"/"false" strings, real booleans, or numbers.
bool jsonBool(const Json& obj, const char* key, bool def = false);
// Integers that may be stored as numbers or numeric strings.
long long jsonInt(const Json& obj, const char* key, long long def = 0);
double jsonDouble(const Json& obj, const char* key, double def = 0.0);
// A number as an int, held to int's range (a fraction is cut off); throws as get<int>() does
// for a value that is no number.
int jsonClampedInt(const Json& number);
QStringList jsonStringList(const Json& obj, const char* key);

// Parses text into JSON; returns std::nullopt-like discarded value on failure.
Json parseJsonOr(const QString& text, const Json& fallback = Json());
QString dumpJson(const Json& j, int indent = -1);
