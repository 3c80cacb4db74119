#pragma once
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <optional>

class QLabel;

// The card a message shows in place of a LivePage tag whose slug names a stored page: the
// page's icon, name and slug. A tap remembers the tag's data as the page's last data in this
// conversation (the temp file) and opens the page with the tag's own data.
class LivePageCardWidget : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        QString slug;
        QString name;
        std::optional<QString> icon;
        bool showIcon = true;
        Json data = Json::object();
        QString htmlCode;
        bool isDark = true;
        std::optional<QColor> textColor;
        std::optional<QString> chatId;
        std::optional<Json> chatEnvironment;
        std::optional<ApiConfig> api;
    };
    explicit LivePageCardWidget(Inputs inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return in_; }
    bool iconShown() const;
    QColor frameColor() const; // textColor, else white on a dark theme, black otherwise
    QColor nameColor() const;
    QLabel* nameLabel() const { return name_; }
    QLabel* slugLabel() const { return slug_; }

    // What a tap does.
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    Inputs in_;
    QLabel* name_;
    QLabel* slug_;
};
