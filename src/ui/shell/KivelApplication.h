#pragma once
#include <QApplication>

// The application object: an exception that escapes an event handler is an uncaught error
// (logged, shown as an error toast once the root view is up) instead of ending the process.
class KivelApplication : public QApplication {
    Q_OBJECT
public:
    KivelApplication(int& argc, char** argv);
    ~KivelApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
};
