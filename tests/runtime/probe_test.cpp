// Probing a launched engine until it answers: the request, what counts as
// ready, and engines that never listen, never answer or answer 503 first.
#include <gtest/gtest.h>

#include <sstream>

#include "launch_support.hpp"
#include "platform/os/loopback.hpp"
#include "runtime/port.hpp"
#include "runtime/probe.hpp"

namespace sp {
namespace {

using namespace test;

class Probe : public StandInLaunch {};

TEST(ProbeRequest, IsTheExactBytesOfOneAttempt) {
    EXPECT_EQ(probe_request(8792),
              "GET /api/v1/meta HTTP/1.1\r\nHost: 127.0.0.1:8792\r\nConnection: close\r\n\r\n");
}

TEST(ProbeAnswer, OnlyA200StatusIsReady) {
    struct Case {
        const char* answer;
        bool ready;
    };
    for (const Case& c : {Case{"HTTP/1.1 200 OK\r\n", true}, Case{"HTTP/1.0 200 \r\n", true},
                          Case{"HTTP/1.1 503 Service Unavailable\r\n", false}, Case{"HTTP/1.1 2000 OK", false},
                          Case{"", false}})
        EXPECT_EQ(probe_answer_ready(c.answer), c.ready) << c.answer;
}

TEST_F(Probe, AnEngineThatNeverListensTimesOutWithAnEmptyTail) {
    set_env("SP_STANDIN_READY_DELAY_MS", "600000");
    app->timing.probe_limit = 1s;
    // A port the system hands out, not one of the fixed list, which another
    // program's engine may take and answer on while this one never listens.
    auto port = os::system_assigned_loopback_port();
    ASSERT_TRUE(port);
    write_file(port_file(), std::to_string(*port));
    // The launch goes on watching the engine after the report; the run's end stops it.
    auto run = start_launch(app, window.handle, installed);
    auto overlay = wait_for_overlay(*window.record, "没有就绪");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(read_file(port_file()), std::to_string(*port));
    EXPECT_TRUE(contains(*overlay, "t.textContent='引擎启动失败:1 秒没有就绪(端口 " + std::to_string(*port) + ")\\n';"))
        << *overlay;
}

TEST_F(Probe, AnEngineThatAcceptsAndNeverAnswersCannotHoldTheProbe) {
    set_env("SP_STANDIN_HANG", "1");
    app->timing.probe_limit = 1s;
    app->timing.probe_attempt_timeout = 200ms;
    auto run = start_launch(app, window.handle, installed);
    EXPECT_TRUE(wait_for_overlay(*window.record, "秒没有就绪"));
}

TEST_F(Probe, AnEngineAnswering503IsProbedUntilItAnswers200) {
    const std::filesystem::path requests = env.root.path / "requests";
    set_env("SP_STANDIN_REQUEST_LOG", text(requests));
    set_env("SP_STANDIN_503_COUNT", "3");
    set_env("SP_STANDIN_FLOOD_MB", "4");  // a flood of error output must not stall it
    auto run = start_launch(app, window.handle, installed);
    auto navigation = wait_for_navigation(*window.record);
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(navigation->ends_with("/local')"));
    EXPECT_FALSE(wait_for_overlay(*window.record, "", 0ms));
    // Three answers of 503, then the one 200 that the navigation followed.
    std::istringstream log(read_file(requests));
    std::vector<std::string> answered;
    for (std::string line; std::getline(log, line);) answered.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(answered, (std::vector<std::string>{"/api/v1/meta 503", "/api/v1/meta 503", "/api/v1/meta 503",
                                                  "/api/v1/meta"}));
}

}  // namespace
}  // namespace sp
