#pragma once
#include <QString>
#include <gtest/gtest.h>

// Gives every test fresh documents, temporary, downloads and config folders and a clean
// process state (singletons forgotten, system clock, English UI, recording platform seams).
class FreshFoldersListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override;
    void OnTestEnd(const ::testing::TestInfo&) override;
};

// Sets up Qt for tests (test-mode standard paths, offscreen platform) and runs them all.
int runAllTests(int argc, char** argv, bool widgets);

// The folder the current test may use freely.
QString testRootDir();
