#pragma once
// A window of phone size holding the root navigator, with one blank page on it, for widget
// tests of pages and dialogs that push themselves onto the navigator.
#include "ui/framework/Navigator.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

struct NavigatorFixture : ::testing::Test {
    std::unique_ptr<QWidget> window;
    Navigator* nav = nullptr;
    QSize windowSize{420, 800};

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(windowSize);
        nav = new Navigator(window.get());
        nav->setGeometry(QRect(QPoint(0, 0), windowSize));
        Navigator::setRoot(nav);
        auto base = nav->push(new QWidget);
        Q_UNUSED(base);
        window->show();
    }
    void TearDown() override
    {
        Navigator::setRoot(nullptr);
        window.reset();
    }
};
