#include "ui/shell/KivelApplication.h"
#include "ui/shell/FontConfigWarmUp.h"

#include "core/shell/AppErrorHandler.h"

#include <exception>

KivelApplication::KivelApplication(int& argc, char** argv) : QApplication(argc, argv) { FontConfigWarmUp::applicationReady(); }

// The font database goes with the application: the warm-up thread must be done with it.
KivelApplication::~KivelApplication() { FontConfigWarmUp::wait(); }

bool KivelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        AppErrorHandler::uncaught(std::current_exception());
        return true;
    }
}
