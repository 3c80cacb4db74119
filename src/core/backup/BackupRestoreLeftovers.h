#pragma once

// What a restore or a preview killed in its course leaves in the temporary folder: the
// unpacked archive (keys and chats in the clear) and the archived database. Removed at the
// next start, before any restore can begin.
class BackupRestoreLeftovers {
public:
    // Removes the work folders of restore and preview; a folder that cannot be removed is
    // logged. Safe to call when there is nothing.
    static void remove();
};
