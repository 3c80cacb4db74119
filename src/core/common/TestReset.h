#pragma once
#include <functional>

// Process-wide singletons register how to forget their state here, so every test starts
// from a clean process state. The application itself never calls resetAll().
class TestReset {
public:
    static void add(std::function<void()> reset);
    static void resetAll();
};

// A value tests may change (a shorter timeout), back to its standard at every reset.
template <typename T>
class TestSetting {
public:
    explicit TestSetting(T standard)
        : standard_(standard)
        , value_(standard)
    {
        TestReset::add([this] { value_ = standard_; });
    }
    T get() const { return value_; }
    void set(T value) { value_ = value; }

private:
    T standard_;
    T value_;
};
