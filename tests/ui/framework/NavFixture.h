#pragma once
// A window with a root navigator whose first page is the label "home".
#include "ui/framework/Navigator.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

struct NavFixture : ::testing::Test {
    QWidget window;
    Navigator* nav = new Navigator(&window);
    void SetUp() override
    {
        window.resize(400, 700);
        nav->resize(400, 700);
        Navigator::setRoot(nav);
        nav->registerRoute("/", [](const QVariant&) { return new QLabel("home"); });
        auto t = nav->pushNamed("/");
        window.show();
    }
    QString topText() const
    {
        auto* l = qobject_cast<QLabel*>(nav->currentPage());
        return l ? l->text() : QString();
    }
};
