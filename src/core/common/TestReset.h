#pragma once
#include <functional>

// Process-wide singletons register how to forget their state here, so every test starts
// from a clean process state. The application itself never calls resetAll().
class TestReset {
public:
    static void add(std::function<void()> reset);
    static void resetAll();
};
