#pragma once
#include <QWidget>
#include <functional>

// Stands where a web page (the in-app browser, a LivePage) would open when the web engine
// cannot start: it says why and what to do; the rest of the application goes on.
class WebEngineUnavailablePage : public QWidget {
    Q_OBJECT
public:
    explicit WebEngineUnavailablePage(std::function<QString()> reason, QWidget* parent = nullptr);
    QString reasonText() const;

private:
    std::function<QString()> reason_;
};
