#include "ui/livepage/LivePageFeature.h"

#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/LivePageCards.h"
#include "ui/livepage/LivePageCardWidget.h"
#include "ui/livepage/PinnedLivePageBar.h"

void LivePageFeature::install()
{
    LivePageCards::setFactory([](const LivePageCardRequest& r, QWidget* parent) -> QWidget* {
        LivePageCardWidget::Inputs in;
        in.slug = r.page.slug;
        in.name = r.page.name;
        in.icon = r.page.icon;
        in.showIcon = r.page.showIcon;
        in.data = r.data.is_object() ? r.data : Json::object();
        in.htmlCode = r.page.htmlCode;
        in.isDark = r.isDark;
        in.textColor = r.textColor;
        if (!r.chatId.isEmpty()) in.chatId = r.chatId;
        if (r.chatEnvironment.is_object()) in.chatEnvironment = r.chatEnvironment;
        if (r.api.is_object() && !r.api.empty()) in.api = r.api;
        return new LivePageCardWidget(in, parent);
    });
    ChatDetailPage::setPinnedBarFactory([](ChatDetailPage& screen) -> QWidget* { return new PinnedLivePageBar(screen.engine()); });
}

void LivePageFeature::uninstall()
{
    LivePageCards::setFactory({});
    ChatDetailPage::setPinnedBarFactory({});
}
