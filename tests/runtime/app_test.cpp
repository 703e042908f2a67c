// The waits and bounds the program ships with. Every other test shortens
// them, so only this table notices a wrong default.
#include <gtest/gtest.h>

#include "logs/log_lines.hpp"
#include "page/page_messaging.hpp"
#include "provision/install.hpp"
#include "runtime/port.hpp"
#include "runtime/app.hpp"
#include "runtime/launch.hpp"

namespace sp {
namespace {

// Compares the default timings, the shipped provisioning settings and the constants for ports and
// log lines with literal numbers in one table. The expected column is written out by hand instead
// of being taken from the same constants, so changing a shipped value fails here until the table
// is changed with it.
TEST(ShippedNumbers, AreTheOnesUsersGet) {
    const Timing timing;
    const ProvisionSettings provision = shipped_provision_settings();
    struct Row {
        const char* what;
        // One wide integer type lets durations, port numbers and sizes share a column.
        long long shipped;
        long long expected;
    };
    // count() drops the unit, so the labels hold only while the duration fields stay in
    // milliseconds.
    const Row rows[] = {
        {"probe pause, ms", timing.probe_pause.count(), 250},
        {"probe pause of a young engine, ms", timing.young_probe_pause.count(), 20},
        {"a young engine's age, ms", timing.young_engine_age.count(), 5'000},
        {"probe limit, ms", timing.probe_limit.count(), 30'000},
        {"pause after the limit, ms", timing.quiet_probe_pause.count(), 1'000},
        {"supervision interval, ms", timing.supervise_interval.count(), 1'000},
        {"automatic-restart window, ms", timing.auto_restart_window.count(), 120'000},
        {"installer poll, ms", provision.installer_poll.count(), 300},
        {"installer limit, ms", provision.installer_limit.count(), 600'000},
        {"help check limit, ms", provision.help_probe_limit.count(), 60'000},
        {"first fixed port", FALLBACK_PORT_FIRST, 8792},
        {"last fixed port", FALLBACK_PORT_LAST, 8799},
        {"lines kept before dropping", static_cast<long long>(LOG_LINES_HIGH_WATER), 400},
        {"lines dropped at once", static_cast<long long>(LOG_LINES_DROP), 200},
        {"lines in a tail", static_cast<long long>(LOG_TAIL_LINES), 12},
        {"lines in a progress report", static_cast<long long>(REPORT_LINES), 8},
        {"bytes of a line", static_cast<long long>(LOG_LINE_MAX_BYTES), 64 * 1024},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every wrong value by its
    // label.
    for (const Row& row : rows) EXPECT_EQ(row.shipped, row.expected) << row.what;
}

}  // namespace
}  // namespace sp
