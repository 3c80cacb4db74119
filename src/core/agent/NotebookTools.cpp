// The notebook tools of ToolService: the chat's kvdata rows by category.
#include "core/agent/ToolArgs.h"
#include "core/agent/ToolService.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

namespace {
Json result(std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json r = Json::object();
    for (const auto& [k, v] : fields) r[k] = v;
    return r;
}

Json failure(const char* key, const QString& text) { return result({{key, ss(text)}, {"success", false}}); }

// Present: there and not blank; used trimmed.
std::optional<QString> present(const std::optional<QString>& v)
{
    if (!v || v->trimmed().isEmpty()) return std::nullopt;
    return v->trimmed();
}

QString notFound() { return tx("Specified data not found", "未找到指定的数据"); }
QString keyEmpty() { return tx("Key parameter cannot be empty", "键参数不能为空"); }
QString valueEmpty() { return tx("Value parameter cannot be empty", "值参数不能为空"); }

struct Notebook {
    DbService& db;
    QString chatId;
    QString category;

    Json set(const std::optional<QString>& key, const std::optional<QString>& value)
    {
        const auto k = present(key), v = present(value);
        if (!k) return failure("error", keyEmpty());
        if (!v) return failure("error", valueEmpty());
        db.setKvData(chatId, category, *k, *v);
        return result({{"message", ss(tx("Data set successfully", "数据设置成功"))}, {"category", ss(category)}, {"key", ss(*k)},
                       {"value", ss(*v)}, {"success", true}});
    }
    Json get(const std::optional<QString>& key, const QString& queryType)
    {
        if (queryType != QLatin1String("by_key")) return byCategory();
        const auto k = present(key);
        if (!k) return failure("error", keyEmpty());
        const Json row = db.getKvDataByKey(chatId, category, *k);
        if (row.is_null()) return failure("message", notFound());
        return result({{"data", row}, {"category", ss(category)}, {"key", ss(*k)}, {"success", true}});
    }
    Json byCategory()
    {
        const Json rows = db.getKvDataByCategory(chatId, category);
        return result({{"data", rows}, {"category", ss(category)}, {"count", rows.size()}, {"success", true}});
    }
    Json update(const std::optional<QString>& key, const std::optional<QString>& value)
    {
        const auto k = present(key), v = present(value);
        if (!k) return failure("error", keyEmpty());
        if (!v) return failure("error", valueEmpty());
        const Json row = db.getKvDataByKey(chatId, category, *k);
        if (row.is_null()) return failure("error", notFound());
        db.setKvData(chatId, category, *k, *v);
        return result({{"message", ss(tx("Data updated successfully", "数据更新成功"))}, {"category", ss(category)}, {"key", ss(*k)},
                       {"old_value", row.value("value", Json(""))}, {"new_value", ss(*v)}, {"success", true}});
    }
    Json remove(const std::optional<QString>& key, const QString& deleteType)
    {
        if (deleteType == QLatin1String("by_key")) {
            const auto k = present(key);
            if (!k) return failure("error", keyEmpty());
            if (!db.deleteKvDataByKey(chatId, category, *k)) return failure("message", notFound());
            return result({{"message", ss(tx("Data deleted successfully", "数据删除成功"))}, {"category", ss(category)}, {"key", ss(*k)},
                           {"success", true}});
        }
        const int n = db.deleteKvDataByCategory(chatId, category);
        return result({{"message", ss(tx("Data deleted successfully", "数据删除成功"))}, {"category", ss(category)}, {"deleted_count", n},
                       {"success", true}});
    }
    Json keys()
    {
        const Json rows = db.getKvDataByCategory(chatId, category);
        Json ks = Json::array();
        for (const Json& r : rows) ks.push_back(r.value("key", Json("")));
        return result({{"keys", ks}, {"category", ss(category)}, {"count", ks.size()}, {"success", true}});
    }
    Json categories()
    {
        try {
            const QStringList cats = db.getKvDataCategories(chatId);
            Json arr = Json::array();
            for (const QString& c : cats) arr.push_back(ss(c));
            return result({{"categories", arr}, {"count", arr.size()}, {"success", true}});
        } catch (const std::exception& e) {
            return failure("error", tx("Operation failed: ", "操作失败: ") + errorText(e));
        }
    }
};

struct FixedTexts {
    const char* name;
    const char* category;
    const char* descEn;
    const char* descZh;
    const char* actionEn;
    const char* actionZh;
    const char* keyEn;
    const char* keyZh;
    const char* valueEn;
    const char* valueZh;
};

const FixedTexts kCharacter{"character_notebook", "character",
                            "Character notebook tool - for recording and managing character related information", "角色笔记本工具 - 用于记录和管理角色相关信息",
                            "Action type: set (set), get (get), update (update), delete (delete), list (list all characters)",
                            "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有角色）、list_with_value（列出所有角色名称及其值）",
                            "Character name or identifier", "角色名称或标识", "Character information content", "角色信息内容"};
const FixedTexts kScene{"scene_notebook", "scene", "Scene notebook tool - for recording and managing scene related information",
                        "场景笔记本工具 - 用于记录和管理场景相关信息",
                        "Action type: set (set), get (get), update (update), delete (delete), list (list all scenes)",
                        "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有场景）、list_with_value（列出所有场景名称及其值）",
                        "Scene name or identifier", "场景名称或标识", "Scene information content", "场景信息内容"};
const FixedTexts kItem{"item_notebook", "item", "Item notebook tool - for recording and managing item related information",
                       "物品笔记本工具 - 用于记录和管理物品相关信息",
                       "Action type: set (set), get (get), update (update), delete (delete), list (list all items)",
                       "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有物品）、list_with_value（列出所有物品名称及其值）",
                       "Item name or identifier", "物品名称或标识", "Item information content", "物品信息内容"};

AgentTool fixedTool(ToolService* svc, const FixedTexts& t, const QString& chatId,
                    std::function<Json(const QString&, const QString&, const Json&)> dispatch)
{
    AgentTool tool;
    tool.name = QString::fromLatin1(t.name);
    tool.description = tx(t.descEn, t.descZh);
    tool.inputSchema = ToolSchema::object({{"action", "string", tx(t.actionEn, t.actionZh), {"set", "get", "update", "delete", "list", "list_with_value"}},
                                           {"key", "string", tx(t.keyEn, t.keyZh)},
                                           {"value", "string", tx(t.valueEn, t.valueZh)}},
                                          {"action"});
    const QString category = QString::fromLatin1(t.category);
    Q_UNUSED(svc);
    tool.handler = [dispatch, chatId, category](Json args) -> QCoro::Task<Json> { co_return dispatch(chatId, category, args); };
    return tool;
}
}

Json ToolService::notebookFixed(const QString& chatId, const QString& category, const Json& args)
{
    try {
        const ToolArgs a(args);
        const QString action = *a.text("action", true);
        const auto key = a.text("key");
        const auto value = a.text("value");
        Notebook nb{db_, chatId, category};
        if (action == QLatin1String("set")) return nb.set(key, value);
        if (action == QLatin1String("get")) return present(key) ? nb.get(key, QStringLiteral("by_key")) : failure("error", keyEmpty());
        if (action == QLatin1String("update")) return nb.update(key, value);
        if (action == QLatin1String("delete")) return present(key) ? nb.remove(key, QStringLiteral("by_key")) : failure("error", keyEmpty());
        if (action == QLatin1String("list")) return nb.keys();
        if (action == QLatin1String("list_with_value")) return nb.byCategory();
        return failure("error", tx("Operation failed: ", "操作失败: ") + action);
    } catch (const std::exception& e) {
        return failure("error", tx("Operation failed: ", "操作失败: ") + QString::fromUtf8(e.what()));
    }
}

Json ToolService::notebookCustom(const QString& chatId, const Json& args)
{
    try {
        const ToolArgs a(args);
        const QString action = *a.text("action", true);
        const auto category = a.text("category");
        const auto key = a.text("key");
        const auto value = a.text("value");
        const QString queryType = a.text("query_type").value_or(QStringLiteral("by_key"));
        const QString deleteType = a.text("delete_type").value_or(QStringLiteral("by_key"));
        if (action != QLatin1String("list_categories") && (!category || category->trimmed().isEmpty()))
            return failure("error", tx("Category is required", "必须提供分类"));
        Notebook nb{db_, chatId, category.value_or(QString())}; // the category as it comes, spaces and all
        if (action == QLatin1String("set")) return nb.set(key, value);
        if (action == QLatin1String("get")) return nb.get(key, queryType);
        if (action == QLatin1String("update")) return nb.update(key, value);
        if (action == QLatin1String("delete")) return nb.remove(key, deleteType);
        if (action == QLatin1String("list")) return nb.keys();
        if (action == QLatin1String("list_with_value")) return nb.byCategory();
        if (action == QLatin1String("list_categories")) return nb.categories();
        return failure("error", tx("Operation failed: ", "操作失败: ") + action);
    } catch (const std::exception& e) {
        return failure("error", tx("Operation failed: ", "操作失败: ") + QString::fromUtf8(e.what()));
    }
}

AgentTool ToolService::createCharacterNotebookTool(const QString& chatId)
{
    return fixedTool(this, kCharacter, chatId, [this](const QString& c, const QString& cat, const Json& a) { return notebookFixed(c, cat, a); });
}

AgentTool ToolService::createSceneNotebookTool(const QString& chatId)
{
    return fixedTool(this, kScene, chatId, [this](const QString& c, const QString& cat, const Json& a) { return notebookFixed(c, cat, a); });
}

AgentTool ToolService::createItemNotebookTool(const QString& chatId)
{
    return fixedTool(this, kItem, chatId, [this](const QString& c, const QString& cat, const Json& a) { return notebookFixed(c, cat, a); });
}

AgentTool ToolService::createCustomNotebookTool(const QString& chatId)
{
    AgentTool tool;
    tool.name = QStringLiteral("custom_notebook");
    tool.description = tx("Custom notebook tool - for recording and managing custom category information", "自定义笔记本工具 - 用于记录和管理自定义分类信息");
    tool.inputSchema = ToolSchema::object(
        {{"action", "string",
          tx("Action type: set (set), get (get), update (update), delete (delete), list (list all records under category), list_categories (get category list)",
             "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出分类下所有记录）、list_with_value（列出分类下所有名称及其值）、list_categories（获取分类列表）"),
          {"set", "get", "update", "delete", "list", "list_with_value", "list_categories"}},
         {"category", "string", tx("Custom category name", "自定义分类名称")},
         {"key", "string", tx("Record key name", "记录键名")},
         {"value", "string", tx("Record content", "记录内容")},
         {"query_type", "string", tx("Query type: by_key (query by key), by_category (query by category)", "查询类型：by_key（按键查询）、by_category（按分类查询）"),
          {"by_key", "by_category"}, nullptr, std::nullopt, std::nullopt, Json("by_key")},
         {"delete_type", "string", tx("Delete type: by_key (delete by key), by_category (delete entire category)", "删除类型：by_key（按键删除）、by_category（删除整个分类）"),
          {"by_key", "by_category"}, nullptr, std::nullopt, std::nullopt, Json("by_key")}},
        {"action"});
    tool.handler = [this, chatId](Json args) -> QCoro::Task<Json> { co_return notebookCustom(chatId, args); };
    return tool;
}
