#pragma once
#include "core/store/StoreNotices.h"

#include <QString>

// Shows the user what the store tells without a page asking (StoreNotices): the files it could
// not read and set aside, from the first window on, each with the action that shows the kept
// file; and a write of a setting that failed, with its cause.
class StoreNoticeToasts {
public:
    StoreNoticeToasts() = delete;
    static void install();
    // The message of one or more set-aside files, in the UI language.
    static QString setAsideText(const QList<StoreNotices::SetAside>& files);
};
