#pragma once
// Records the messages the editors show, for checks.
#include "ui/prompt/UiServices.h"

#include <QStringList>
#include <memory>

struct ToastLog {
    QStringList infos, warnings, errors, persistent;
    int hidden = 0;
    ToastLog()
    {
        UiServices::setToastObserver([this](UiServices::Toast kind, const QString& text) {
            switch (kind) {
            case UiServices::Toast::info: infos << text; break;
            case UiServices::Toast::warning: warnings << text; break;
            case UiServices::Toast::error: errors << text; break;
            case UiServices::Toast::persistent: persistent << text; break;
            case UiServices::Toast::hidden: ++hidden; break;
            default: break;
            }
        });
    }
    ~ToastLog() { UiServices::setToastObserver({}); }
    ToastLog(const ToastLog&) = delete;
    ToastLog& operator=(const ToastLog&) = delete;
};

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

// Answers the coming modal dialogs one after another, each step with the next function.
class ModalScript {
public:
    explicit ModalScript(QList<std::function<void(QWidget*)>> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || (handled_ && modal == handled_.data()) || steps_.isEmpty()) return;
            handled_ = modal;
            auto step = steps_.takeFirst();
            step(modal);
        });
        timer_.start(10);
    }
    bool finished() const { return steps_.isEmpty(); }

private:
    QList<std::function<void(QWidget*)>> steps_;
    QPointer<QWidget> handled_;
    QTimer timer_;
};
