/*
 * Gives shell tests a real 400 by 800 window, built by start() and not by SetUp(), so that a test
 * can store preferences first. The accessors that go through app need start() to have run, as app
 * is null before it.
 */
#pragma once
#include "support/RecordingPlatform.h"
#include "support/TaskRunner.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/MyHomePage.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

// A root view on screen, as after start-up.
struct ShellFixture : ::testing::Test {
    std::unique_ptr<MyApp> app;
    void start()
    {
        app = std::make_unique<MyApp>(0xFFD4AF37);
        app->resize(400, 800);
        app->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override { app.reset(); }
    Navigator* nav() const { return app->navigator(); }
    MyHomePage* home() const { return MyHomePage::current(); }
    // Every label text currently visible in the window.
    QString visibleText() const
    {
        // isVisibleTo() leaves out texts hidden somewhere below the window, but does not ask
        // whether the window itself is on screen.
        QStringList out;
        for (auto* l : app->findChildren<QLabel*>())
            if (l->isVisibleTo(app.get())) out << l->text();
        for (auto* b : app->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(app.get())) out << b->text();
        return out.join('\n');
    }
};
