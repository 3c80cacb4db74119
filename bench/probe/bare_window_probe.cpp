// The peer of the start-up benchmark: an empty QMainWindow of a program that links Qt Widgets
// and nothing else, started the way the application starts. On its first paint it prints
// "painted <resident KB>" and ends (with `stay`, it stays up: its first frame is then seen from
// outside, on the X server).
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

namespace {
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(bool stay) : stay_(stay) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !done_ && o->isWidgetType()) {
            done_ = true;
            QTimer::singleShot(0, qApp, [this] {
                printf("painted %ld\n", residentKb());
                fflush(stdout);
                if (!stay_) QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool stay_;
    bool done_ = false;
};
}

int main(int argc, char** argv)
{
    const bool stay = argc > 1 && QByteArray(argv[1]) == "stay";
    QApplication app(argc, argv);
    QMainWindow window;
    window.setMinimumSize(320, 480);
    FirstPaint probe(stay);
    app.installEventFilter(&probe);
    window.show();
    return app.exec();
}
