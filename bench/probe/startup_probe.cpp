// The process bench_startup starts and times from outside: `app DIR` starts the application
// exactly as its main() does on the data in DIR (`app DIR roles` then opens the Roles tab),
// `seed DIR ROLES CHATS` writes that data. On its first paint the window prints
// "painted <resident KB>" and the process ends; with `roles` it prints "roles <resident KB>"
// once the tab has drawn its rows (`app DIR web` loads the web module instead). XDG_CONFIG_HOME
// is DIR/xdg-config, so a run writes nothing outside DIR. Its peer, the bare window, is bare_window_probe.cpp.
#include "core/common/AppPaths.h"
#include "core/common/Json.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "ui/chatlist/ChatNavigation.h"
#include "ui/livepage/LivePageOverlay.h"
#include "ui/roles/RoleListPage.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/DesktopPlatform.h"
#include "ui/shell/FontConfigWarmUp.h"
#include "ui/shell/KivelApplication.h"
#include "ui/shell/SingleInstance.h"
#include "ui/framework/AfterFirstPaint.h"
#include "ui/shell/MyHomePage.h"
#include "ui/sidepages/ChatSidePages.h"
#include "ui/world/ChatEventBookSettingsPage.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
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

void useDir(const QString& dir)
{
    AppPaths::setDocumentsDir(dir + QStringLiteral("/documents"));
    AppPaths::setConfigDir(dir + QStringLiteral("/config"));
    AppPaths::setTempDir(dir + QStringLiteral("/temp"));
    AppPaths::setDownloadsDir(dir + QStringLiteral("/downloads"));
}

// Prints once on the first paint of anything in the window, then ends or goes on.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> then) : then_(std::move(then)) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !done_ && o->isWidgetType()) {
            done_ = true;
            QTimer::singleShot(0, qApp, then_);
        }
        return false;
    }

private:
    std::function<void()> then_;
    bool done_ = false;
};

int seed(const QString& dir, int roles, int chats)
{
    useDir(dir);
    Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
    const QString pictures = AppPaths::documentsDir() + QStringLiteral("/pictures");
    QDir().mkpath(pictures);
    for (int i = 0; i < 10; ++i) {
        QImage face(512, 512, QImage::Format_RGB32);
        face.fill(QColor::fromHsv(i * 36, 160, 200));
        face.save(pictures + QStringLiteral("/face%1.png").arg(i));
        QImage back(1280, 720, QImage::Format_RGB32);
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x) back.setPixelColor(x, y, QColor::fromHsv((x / 8 + i * 30) % 360, 180, 90 + y / 8));
        back.save(pictures + QStringLiteral("/back%1.jpg").arg(i));
    }
    const QString about = QStringLiteral("A patient guide who remembers every road of the old kingdom. ").repeated(6);
    Json list = Json::array();
    for (int i = 0; i < roles; ++i) {
        list.push_back(Json{{"id", ss(QStringLiteral("role-%1").arg(i))},
                            {"name", ss(QStringLiteral("Role %1").arg(i, 5, 10, QLatin1Char('0')))},
                            {"avatar", ss(QStringLiteral("rel://pictures/face%1.png").arg(i % 10))},
                            {"background", ss(QStringLiteral("rel://pictures/back%1.jpg").arg(i % 10))},
                            {"description", ss(about)},
                            {"is_pinned", i % 97 == 0 ? "true" : "false"}});
    }
    StorageService().saveRoleConfigs(list);
    DbService db;
    auto& sql = db.database();
    const QDateTime base(QDate(2026, 1, 1), QTime(0, 0));
    sql.transaction([&] {
        for (int i = 0; i < chats; ++i) {
            const QString id = QStringLiteral("chat-%1").arg(i);
            const QString at = TimeStamp::format(base.addSecs(qint64(i) * 600));
            const Json role = list.empty() ? Json{{"id", "r"}, {"name", "Role"}} : list[size_t(i % roles)];
            Json record{{"id", ss(id)}, {"title", ss(QStringLiteral("Conversation %1").arg(i))}, {"updated_at", ss(at)},
                        {"is_pinned", false}, {"role", role}};
            sql.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)"),
                        {id, QStringLiteral("Conversation %1").arg(i), at, at, dumpJson(record)});
            for (int m = 0; m < 4; ++m)
                sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, is_deleted, is_synced) "
                                           "VALUES (?, ?, ?, ?, 0, 0)"),
                            {id, m % 2 ? "assistant" : "user", QStringLiteral("message %1 of the conversation").arg(m),
                             TimeStamp::format(base.addSecs(qint64(i) * 600 + m))});
        }
    });
    return 0;
}
}

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("seed") && argc > 4) {
        QCoreApplication app(argc, argv);
        return seed(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), atoi(argv[4]));
    }
    if (mode != QLatin1String("app") || argc < 3) {
        fprintf(stderr, "usage: startup_probe app DIR [roles|web] | seed DIR ROLES CHATS\n");
        return 2;
    }
    const bool openRoles = argc > 3 && QByteArray(argv[3]) == "roles";
    // `app DIR web`: after the first paint the web module is loaded as the first LivePage
    // loads it; prints "web <1 when loaded> <resident KB>".
    const bool loadWeb = argc > 3 && QByteArray(argv[3]) == "web";
    // Everything of the run stays in DIR: the moments timer's systemd user units go under it,
    // not into the user's ~/.config.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/xdg-config")));
    // What main() does, in its order, on the given data.
    FontConfigWarmUp::start();
    QCoreApplication::setApplicationName(QStringLiteral("Kivel"));
    useDir(QString::fromLocal8Bit(argv[2]));
    AppStartup::readAhead();
    KivelApplication app(argc, argv);
    if (SingleInstance::handOver()) return 0;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kivel"));
    window.setMinimumSize(320, 480);
    installDesktopPlatform(&window);
    ChatEventBookSettingsPage::install();
    ChatNavigation::installChatScreenPages();
    ChatSidePages::install();
    FirstPaint probe([openRoles, loadWeb] {
        printf("painted %ld\n", residentKb());
        fflush(stdout);
        if (loadWeb) {
            const bool loaded = LivePageOverlay::loadWebModule();
            printf("web %d %ld\n", loaded ? 1 : 0, residentKb());
            fflush(stdout);
            QCoreApplication::exit(0);
            return;
        }
        if (!openRoles) {
            QCoreApplication::exit(0);
            return;
        }
        MyHomePage::current()->onItemTapped(MyHomePage::roles);
        // The rows are drawn and their pictures decoded, then the figure is taken.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, qApp, [poll] {
            RoleListPage* page = RoleListPage::instance();
            if (!page || !page->isLoaded()) return;
            static int settled = 0;
            if (++settled < 20) return; // 20 × 25 ms for the decodes
            poll->stop();
            printf("roles %ld\n", residentKb());
            fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(25);
    });
    app.installEventFilter(&probe);
    AppStartup::run(&window);
    AfterFirstPaint::run(&window, [&window] { SingleInstance::listen(&window); });
    return app.exec();
}
