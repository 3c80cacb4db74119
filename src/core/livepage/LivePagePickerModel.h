#pragma once
#include "core/livepage/LivePageBridge.h"
#include "core/livepage/LivePageConfig.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

class ChatEngine;

// The LivePages of one conversation as its screen offers them without a tag in a reply: every
// stored page for the picker, the pinned ones for the bar above the input, and the data a page
// opens with (what it last had in this chat, else its sample data, else {"preview": true}).
// Pins live in the conversation's record (`livepage_pinned_slugs`), written by the engine.
class LivePagePickerModel {
public:
    explicit LivePagePickerModel(ChatEngine* engine);

    // Reads every stored page again (most recently updated first); [] when the store fails.
    void reload();
    const QList<LivePageConfig>& pages() const { return pages_; }
    // Pages whose name or slug holds the filter (trimmed, any case); all for a blank filter.
    QList<LivePageConfig> filtered(const QString& filter) const;

    bool isPinned(const QString& slug) const;
    // Pins a page at the end, or unpins it; the engine stores the record.
    void togglePin(const LivePageConfig& page);

    // The bar's entries: the pinned slugs in pin order whose page is known and has an icon.
    struct PinnedEntry {
        LivePageConfig page;
        QString icon; // trimmed
    };
    QList<PinnedEntry> pinnedEntries() const;

    static Json parseLivePageDataDemo(const LivePageConfig& page);
    Json lastLivePageDataOrDemo(const LivePageConfig& page) const;
    // What the overlay opens the page with from this conversation.
    LivePageBridge::Options openOptions(const LivePageConfig& page) const;

    QString chatId() const;

private:
    QPointer<ChatEngine> engine_;
    QList<LivePageConfig> pages_;
    QMap<QString, LivePageConfig> bySlug_;
};
