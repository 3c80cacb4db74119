#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// One role card a character hub lists in its `cards.json`, with the base address of that hub.
// Built once from the hub's document and never changed.
struct CharacterCard {
    QString id;
    QString name;
    QString filePath;
    QString coverPath;
    QString gender;
    QString intro;
    QString description;
    QString personality;
    std::optional<Json> stories;
    std::optional<Json> eventBooks;
    std::optional<Json> knowledgeBases;
    std::optional<Json> promptInjections;
    QString url; // the hub's base address

    // Throws KivelError when a required value is missing or not a string, when `uploadTime`
    // is not an ISO-8601 date or date-time, or when a resource list is not a list of objects.
    static CharacterCard fromJson(const Json& json, const QString& url);

    QString imageUrl() const;
    QString coverUrl() const;
    // The picture a tile and the detail page show: the cover when there is one.
    QString pictureUrl() const { return coverPath.isEmpty() ? imageUrl() : coverUrl(); }
    bool hasStories() const { return stories && stories->is_array() && !stories->empty(); }

    // The map the card detail page opens with.
    Json detailRecord() const;
};

// Makes the relative resource paths of one card absolute under its hub base.
std::optional<Json> patchResourceList(const std::optional<Json>& list, const QString& url);

// The body of a hub's `cards.json` as the loader reads it: the document, an object. Throws
// KivelError for an empty answer or one that is not an object, Json::exception for one that
// is not JSON (a number too large for a double included).
Json readHubIndex(const QByteArray& body);

// A whole hub index: every card of the document, or an exception (one bad card drops the hub).
std::vector<CharacterCard> parseHubCardsIndex(const Json& document, const QString& url);

// An address counts as absolute when its first four characters are "http" (so "https" too).
inline bool isAbsoluteHubPath(const QString& path) { return path.startsWith(QLatin1String("http")); }
