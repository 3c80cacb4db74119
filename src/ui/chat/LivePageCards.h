#pragma once
#include "core/common/Json.h"
#include "core/livepage/LivePageConfig.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// What a LivePage card in a message is built from: the stored page, the tag's data and the
// conversation it stands in.
struct LivePageCardRequest {
    LivePageConfig page;
    Json data;
    bool isDark = true;
    std::optional<QColor> textColor;
    QString chatId;
    Json chatEnvironment;
    Json api;
};

// The place where message texts get their LivePage cards: the LivePage feature registers the
// card it builds (the card opens the page); until it does, a card shows the page's icon and
// name only.
class LivePageCards {
public:
    using Factory = std::function<QWidget*(const LivePageCardRequest& request, QWidget* parent)>;
    static void setFactory(Factory factory);
    static QWidget* create(const LivePageCardRequest& request, QWidget* parent);
};
