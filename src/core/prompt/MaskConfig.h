#pragma once
// A mask: the persona the user speaks as ({id, name, avatar, desp, isActive}, all texts).
// All masks are one list under the preference `mask_configs`, in display order; at most one
// has isActive "true" (a missing value means inactive), the one a new chat starts with.
//
// Reading is where masks get lost: a list the strict reader refuses must not read as "no
// masks", or the next add would store a list of one. `load` therefore reads numbers and
// booleans as their text, and reports anything else it cannot read (with the list left
// alone) so that callers show the error and write nothing.
#include "core/common/Json.h"

#include <QString>
#include <optional>

class StorageService;

class MaskConfig {
public:
    struct List {
        Json masks = Json::array(); // text-to-text objects
        QString error;              // localised; empty when the list was read
        bool readable() const { return error.isEmpty(); }
    };
    static List load(const StorageService& storage);
    static List parse(const std::optional<QString>& storedText);
    // Stores the page's changes from `from` (the list as it was read) to `masks` onto the list
    // as stored now (ConfigListMerge) and gives the list stored; throws KivelError when the list
    // was not readable when loaded or is not now, so an unreadable list is never replaced by
    // what a page could show.
    static Json save(StorageService& storage, const List& from, const Json& masks);
    // The way out of a stored list that cannot be read: its text is kept in a file of its own
    // beside the preferences and the list starts empty. The file's path; empty when the list
    // read and nothing changed. Throws KivelError when the text cannot be kept.
    static QString setAsideUnreadable(StorageService& storage);

    // The first mask whose isActive is "true", in list order.
    static std::optional<Json> active(const Json& masks);
    static bool isActive(const Json& mask);

    // The list page's texts: the name or "Unnamed Mask"; the description cut to 20 characters
    // and "...", or "No description" when the mask has none.
    static QString displayName(const Json& mask);
    static QString shortDescription(const Json& mask);

    // The list edits of the list page; each returns the new list.
    // A new mask goes first, inactive.
    static Json withAdded(const Json& masks, Json mask);
    // The edited mask keeps the activity of the one it replaces ("false" when it had none).
    static Json withEdited(const Json& masks, int index, Json mask);
    static Json withoutIndex(const Json& masks, int index);
    // The active mask becomes inactive; another becomes the only active one.
    static Json withActiveToggled(const Json& masks, int index);

    // The dialog's result: {id, name, avatar, desp}. The id of `edited` when it has one, else a
    // new random version-4 UUID.
    static Json fromDialog(const Json* edited, const QString& name, const QString& storedAvatar, const QString& desp);
    // The avatar file a stored mask names, when it is a local file ("file://" or "rel://"),
    // resolved; none for web addresses, inline data or nothing.
    static std::optional<QString> localAvatarPath(const Json& mask);
};
