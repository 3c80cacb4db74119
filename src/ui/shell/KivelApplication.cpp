#include "ui/shell/KivelApplication.h"

#include "core/shell/AppErrorHandler.h"

#include <exception>

KivelApplication::KivelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KivelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        AppErrorHandler::uncaught(std::current_exception());
        return true;
    }
}
