#pragma once
#include "core/common/Json.h"

#include <QString>
#include <vector>

// The list behind the Settings tab's API configuration cards: order, search, activation,
// deletion and the deck's geometry. Every configuration is a JSON object of strings; exactly
// one carries isActive "true" after adding, activating or deleting the active one.
class ApiConfigDeckModel {
public:
    static constexpr int kCardHeight = 200;
    static constexpr int kSpreadPitch = 216; // card plus a 16 gap
    static constexpr int kStackPitch = 10;   // the strip of a card seen above the next one

    std::vector<Json> configs;

    static bool isActive(const Json& c);
    // "first 8 ... last 4" for keys of 13 or more characters; nothing for shorter keys.
    static QString maskedKey(const QString& key);

    // The active configuration goes last; the others keep their order.
    void sortConfigs();
    // Positions in `configs` of what the deck shows for a query (untrimmed, as typed).
    std::vector<int> filtered(const QString& query) const;
    void activate(int index);
    // Removes the configuration; when it was the active one, the first left becomes active.
    void removeAt(int index);
    // A new configuration from the editor: it becomes the only active one, placed last.
    void add(Json config);
    // The editor saved `edited` for the entry currently equal to `tracked`; it keeps that
    // entry's active state. Returns the entry now tracked (the stored replacement).
    Json replace(const Json& tracked, Json edited);

    static int cardTop(int i, bool spread) { return spread ? kSpreadPitch * i : kStackPitch * i; }
    static int deckHeight(int n, bool spread);
};
