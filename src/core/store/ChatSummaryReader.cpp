#include "core/store/ChatSummaryReader.h"

#include "core/common/DomJson.h"

#include <algorithm>

// The DOM parser picks the fastest kernel of the running processor at run time (the on-demand
// front end would be fixed to what the compiler targets).
namespace {
namespace dom = simdjson::dom;

// A configuration copy reduced to what lists show of it.
Json identity(dom::element v)
{
    if (v.type() != dom::element_type::OBJECT) return DomJson::toJson(v);
    Json out = Json::object();
    for (dom::key_value_pair kv : dom::object(v))
        if (kv.key == "id" || kv.key == "name" || kv.key == "avatar") out[std::string(kv.key)] = DomJson::toJson(kv.value);
    return out;
}

void put(Json& out, std::string_view key, Json value)
{
    if (value.is_null()) out.erase(std::string(key));
    else out[std::string(key)] = std::move(value);
}


// The record as a JSON object, parsed in `buffer` (valid until the next parse of the thread).
bool parseObject(std::string& buffer, std::string_view text, dom::object& out)
{
    if (buffer.capacity() < text.size() + simdjson::SIMDJSON_PADDING)
        buffer.reserve(std::max(text.size() + simdjson::SIMDJSON_PADDING, 2 * buffer.capacity()));
    buffer.assign(text);
    static thread_local dom::parser parser;
    dom::element doc;
    if (parser.parse(buffer.data(), buffer.size(), false).get(doc)) return false;
    return !doc.get(out);
}

QString text(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

bool isTrue(dom::element v) { return v.type() == dom::element_type::BOOL && bool(v.get_bool()); }
} // namespace

QString ChatSummaryReader::shared(std::string_view v)
{
    constexpr qsizetype kMaxShared = 256;
    const auto known = shared_.constFind(QByteArray::fromRawData(v.data(), qsizetype(v.size())));
    if (known != shared_.cend()) return *known;
    QString made = text(v);
    if (shared_.size() < kMaxShared) shared_.insert(QByteArray(v.data(), qsizetype(v.size())), made);
    return made;
}

std::optional<Json> ChatSummaryReader::read(std::string_view text)
{
    dom::object record;
    if (!parseObject(buffer_, text, record)) return std::nullopt;
    Json out = Json::object();
    for (dom::key_value_pair kv : record) {
        const std::string_view key = kv.key;
        if (key == "title" || key == "created_at" || key == "updated_at" || key == "is_group_chat" || key == "is_pinned") {
            put(out, key, DomJson::toJson(kv.value));
        } else if (key == "role" || key == "mask" || key == "api") {
            put(out, key, identity(kv.value));
        } else if (key == "roles") {
            if (kv.value.type() == dom::element_type::ARRAY) {
                Json list = Json::array();
                for (dom::element e : dom::array(kv.value)) list.push_back(identity(e));
                out["roles"] = std::move(list);
            } else {
                put(out, key, DomJson::toJson(kv.value));
            }
        }
    }
    return out;
}

bool ChatSummaryReader::readRow(std::string_view recordJson, ChatListRow& row, bool* hasTime)
{
    dom::object record;
    if (!parseObject(buffer_, recordJson, record)) return false;
    bool time = false;
    // A key written twice counts with its last value, as in the record itself.
    std::optional<dom::element> roles;
    for (dom::key_value_pair kv : record) {
        const std::string_view key = kv.key;
        const dom::element v = kv.value;
        const auto type = v.type();
        if (key == "title") {
            if (type == dom::element_type::STRING) row.title = shared(v.get_string());
            else if (type != dom::element_type::NULL_VALUE) row.title.reset();
        } else if (key == "updated_at") {
            // A null leaves what was there, as for every key.
            if (type == dom::element_type::STRING) row.updatedAt = text(v.get_string());
            else if (type != dom::element_type::NULL_VALUE) row.updatedAt.clear();
            if (type != dom::element_type::NULL_VALUE) time = true;
        } else if (key == "is_pinned") {
            row.pinned = isTrue(v);
        } else if (key == "is_group_chat") {
            row.group = isTrue(v);
        } else if (key == "role") {
            row.roleAvatar.clear();
            dom::element avatar;
            if (type == dom::element_type::OBJECT && !dom::object(v).at_key("avatar").get(avatar)
                && avatar.type() == dom::element_type::STRING)
                row.roleAvatar = shared(avatar.get_string());
        } else if (key == "roles") {
            roles = v;
        }
    }
    row.stackAvatars.clear();
    if (row.group && roles && roles->type() == dom::element_type::ARRAY) {
        for (dom::element r : dom::array(*roles)) {
            dom::element avatar;
            if (r.type() != dom::element_type::OBJECT || dom::object(r).at_key("avatar").get(avatar)) continue;
            if (avatar.type() == dom::element_type::STRING) row.stackAvatars << shared(avatar.get_string());
            else if (avatar.type() != dom::element_type::NULL_VALUE) row.stackAvatars << text(simdjson::to_string(avatar));
        }
    }
    if (hasTime) *hasTime = time;
    return true;
}
