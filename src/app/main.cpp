#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kivel"));
    window.resize(400, 800);
    auto* label = new QLabel(QStringLiteral("Kivel"));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.show();
    return app.exec();
}
