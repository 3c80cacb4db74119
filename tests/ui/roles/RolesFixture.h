/*
 * Shared ground for the role tests: it starts the whole application window and gives access to its
 * navigator, Roles page, dialogs and stored roles. A test calls start() first, since the accessors
 * go through `app`, which is null until then. The window is destroyed in TearDown, so pointers
 * taken from it are valid within one test.
 */
#pragma once
#include "core/common/AppPaths.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleListPage.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"
#include "ui/shell/ToastUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>

// The root view on screen with the privacy question answered, so the Roles tab is built.
struct RolesFixture : ::testing::Test {
    std::unique_ptr<MyApp> app;

    void SetUp() override { PathUtils::init(); }
    void TearDown() override { app.reset(); }

    // The default argument is a null Json, which leaves the store as it is; Json::array() would
    // store an empty list. Roles are saved before the window exists so that the page's first load
    // finds them.
    void start(const Json& roles = Json())
    {
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        if (roles.is_array()) StorageService().saveRoleConfigs(roles);
        app = std::make_unique<MyApp>(0xFFD4AF37);
        app->resize(480, 900);
        app->show();
        QCoreApplication::processEvents();
        waitUntil([this] { return page() && page()->isLoaded(); });
        // Clears messages shown during startup, so a toast seen later comes from the test's own
        // steps.
        ToastUtils::clearSnackBars();
    }
    Navigator* nav() const { return app->navigator(); }
    // Null while there is no current home page, which is why start() tests the pointer before
    // isLoaded().
    RoleListPage* page() const
    {
        return MyHomePage::current() ? qobject_cast<RoleListPage*>(MyHomePage::current()->page(MyHomePage::roles)) : nullptr;
    }
    // Null when the page in front has another type, so callers assert on it before use.
    template<typename T>
    T* top() const { return qobject_cast<T*>(nav()->currentPage()); }
    PopupDialog* dialog() const { return nav()->topDialog(); }
    static Json stored() { return StorageService().getRoleConfigs(); }

    // A picture file in the documents folder and its stored reference.
    static QString pictureFile(const QString& name, int w = 64, int h = 64)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(40, 120, 200));
        const QString path = QDir(AppPaths::documentsDir()).filePath(name);
        img.save(path);
        return path;
    }
    static QString storedPicture(const QString& name) { return PathUtils::getRelativePath(pictureFile(name)); }
};

inline Json namedRole(const char* id, const char* name, const char* pinned = "false")
{
    return Json{{"id", id}, {"name", name}, {"avatar", ""}, {"is_pinned", pinned}};
}
