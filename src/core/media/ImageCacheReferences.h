#pragma once
// Which cached pictures something the user keeps still shows: the live messages of every chat,
// the chats' own records (their roles' avatars and backgrounds), the moments (text, pictures,
// the role's avatar), the roles and masks, what waits in the recycle bin to be restored, and
// the archived topics and older chat files in the chats folder. A picture is named by the 64 hex digits
// of its content digest that follow "image_cache/" in a reference or a path.
#include <QByteArray>
#include <QSet>
#include <QString>

class ImageCacheReferences {
public:
    ImageCacheReferences() = delete;

    // The digests named anywhere above. Throws when a store cannot be read: the caller must
    // then take every picture as shown.
    static QSet<QString> collect();
    // Adds the digests named in `text` to `out`.
    static void scan(const QByteArray& text, QSet<QString>& out);
};
