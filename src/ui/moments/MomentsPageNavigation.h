#pragma once
// The pages the moments feed opens from its menu and its pictures: the moments settings, the
// header picture's selector, the reasoning log and the picture gallery with its own selector.
// Each binds what it hands back to the feed.
#include "core/common/Json.h"

#include <memory>

class MomentsFeed;
class QWidget;

class MomentsPageNavigation {
public:
    MomentsPageNavigation() = delete;

    static void showSettings(QWidget* from, const std::shared_ptr<MomentsFeed>& feed);
    static void showHeaderImageEditor(QWidget* from, const std::shared_ptr<MomentsFeed>& feed);
    static void showThinkingLog(QWidget* from);
    // Picture `index` of `moment`; nothing for an index it does not have.
    static void showGallery(QWidget* from, const std::shared_ptr<MomentsFeed>& feed, const Json& moment, int index);
};
