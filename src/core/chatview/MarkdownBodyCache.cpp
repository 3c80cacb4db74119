/*
 * Keeps idle bodies in one static list, the last one given back at the front, so those left
 * longest drop off the back. take() removes the match it returns and give() puts a body in, so
 * ownership moves both ways; a key that is not found gets a newly rendered body.
 */
#include "core/chatview/MarkdownBodyCache.h"

#include "core/common/TestReset.h"

#include <list>

namespace {
struct Entry {
    QString key;
    std::unique_ptr<MarkdownBody> body;
};
std::list<Entry>& entries()
{
    static std::list<Entry> e;
    return e;
}
QString keyOf(const QString& markdown, const MarkdownStyle& style, bool chunked)
{
    return style.key() + (chunked ? QStringLiteral("|c|") : QStringLiteral("|w|")) + markdown;
}
const bool registered = (TestReset::add([] { MarkdownBodyCache::clear(); }), true);
}

std::unique_ptr<MarkdownBody> MarkdownBodyCache::take(const QString& markdown, const MarkdownStyle& style, bool chunked)
{
    const QString key = keyOf(markdown, style, chunked);
    auto& list = entries();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->key != key) continue;
        std::unique_ptr<MarkdownBody> body = std::move(it->body);
        list.erase(it);
        return body;
    }
    auto body = std::make_unique<MarkdownBody>(style, chunked);
    body->setSource(markdown);
    return body;
}

void MarkdownBodyCache::give(std::unique_ptr<MarkdownBody> body)
{
    if (!body) return;
    // The slots of the view that gave the body back must not run while it waits here.
    body->disconnect();
    auto& list = entries();
    // Braces evaluate left to right, so the key is read before the body moves.
    list.push_front(Entry{keyOf(body->source(), body->style(), body->isChunked()), std::move(body)});
    while (int(list.size()) > kCapacity) list.pop_back();
}

int MarkdownBodyCache::size() { return int(entries().size()); }
void MarkdownBodyCache::clear() { entries().clear(); }
