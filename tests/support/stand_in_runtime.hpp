// What the tests against the stand-in WebView2 runtime share: where it is,
// the start page it shows, and an isolated environment with its log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace sp::test {

inline const std::string START = "https://skeinpath.localhost/index.html";
// Beside the test program, where the shell finds it as WebView2Loader.dll.
inline const std::filesystem::path STAND_IN = std::filesystem::path(SP_TEST_DIR) / "WebView2Loader.dll";

// Each test in an environment of its own, the stand-in's log in it.
class StandInTest : public ::testing::Test {
protected:
    IsolatedEnv env;
    std::filesystem::path log = env.root.path / "web-view.log";
    void SetUp() override { set_env("SP_WEBVIEW_LOG", text(log)); }
};

}  // namespace sp::test
