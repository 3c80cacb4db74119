#pragma once
// The user's replacements of the built-in prompt templates as the template page edits them:
// which templates it offers, their names, and the rules of the editor's Save. The map lives
// in the preference `custom_prompts` (key -> text); the page reads it whole, changes its own
// members and writes it whole.
//
// Only templates some feature reads its replacement of are offered: a "Customized" badge must
// change what the application sends. The event completion check, the post-history instruction
// and story continuation use their built-in texts, so those three are not on the list.
#include "core/common/Json.h"

#include <QList>
#include <QString>
#include <optional>

class StorageService;

class PromptOverridesModel {
public:
    struct Entry {
        QString key;   // the template's key, as PromptTemplates names it
        QString emoji;
        const char* en;
        const char* zh;
        const char* descriptionEn;
        const char* descriptionZh;
        QString name() const;        // in the UI language
        QString description() const; // in the UI language
    };
    // The offered templates, in their fixed order.
    static const QList<Entry>& entries();
    static const Entry* entry(const QString& key);

    explicit PromptOverridesModel(StorageService& storage);

    // Reads the map. A stored value that is not an object of texts is reported in error() and
    // nothing is written over it.
    void load();
    bool isLoaded() const { return loaded_; }
    const QString& error() const { return error_; }
    const Json& overrides() const { return map_; }
    bool isCustomized(const QString& key) const;
    std::optional<QString> replacement(const QString& key) const;

    // The built-in text in the current template language.
    static QString defaultText(const QString& key);
    // `text` with every "{{original}}" replaced by `defaultText`.
    static QString processTemplate(const QString& text, const QString& defaultText);
    // What the editor's Save hands back: none (no replacement) when the field holds the
    // default text exactly, else the field with "{{original}}" filled in.
    static std::optional<QString> editorValue(const QString& field, const QString& defaultText);

    // Applies the editor's result: none removes the key's replacement; a text other than the
    // default becomes it; the default text itself changes nothing (an earlier replacement
    // stays). Saves when something changed; throws KivelError when the map cannot be written.
    void apply(const QString& key, const std::optional<QString>& value);
    // Empties the map, replacements under keys the page does not list included. A stored map
    // that cannot be read is kept in a file of its own first: its path, else an empty text.
    QString resetAll();

private:
    void save();

    StorageService& storage_;
    Json map_ = Json::object();
    Json storedMap_ = Json::object(); // as last read or written: what a save merges from
    QString error_;
    bool loaded_ = false;
};
