// The installed engine's version, and its desktop-mode check.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sstream>

#include "launch_support.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/pipes.hpp"
#include "platform/os/text.hpp"
#include "provision/checks.hpp"
#include "runtime/launch.hpp"

namespace sp {
namespace {

using os::Stream;
using namespace test;
namespace fs = std::filesystem;

// A version is split at the dots and each part gives one number, so the result has as many
// components as the text has parts, even when a part is empty or starts with a letter.
TEST(Versions, ComponentsTakeLeadingDigitsOfEachPart) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(version_components("1.0.5"), (V{1, 0, 5}));
    EXPECT_EQ(version_components("1.0.5rc1"), (V{1, 0, 5}));
    // "dev3" starts with no digit, so it counts as 0 instead of being dropped: four parts, four
    // components.
    EXPECT_EQ(version_components("2.0.0.dev3"), (V{2, 0, 0, 0}));
    // The empty text is still one part, so the result is never an empty list here.
    EXPECT_EQ(version_components(""), (V{0}));
    EXPECT_EQ(version_components("1..2"), (V{1, 0, 2}));
    // A part too large for 64 bits becomes 0 instead of wrapping or saturating. The next check
    // pins the boundary: 2^64 - 1 is the largest value kept as it is.
    EXPECT_EQ(version_components("99999999999999999999.1"), (V{0, 1}));
    EXPECT_EQ(version_components("18446744073709551615"), (V{18446744073709551615ull}));
}

TEST(Versions, CompareNumerically) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"1.0.10", "1.0.5", std::strong_ordering::greater},
        {"1.0.5.0", "1.0.5", std::strong_ordering::equal},
        {"1.0", "1.0.5", std::strong_ordering::less},
        {"1.0.5rc1", "1.0.5", std::strong_ordering::equal},
        {"1.0.5.post1", "1.0.5", std::strong_ordering::equal},
        {"", "1.0.5", std::strong_ordering::less},
        {"1.0.4", "1.0.5", std::strong_ordering::less},
        {"0.9.12", "1.0.5", std::strong_ordering::less},
        {"1.1", "1.0.5", std::strong_ordering::greater},
        {"2", "1.0.5", std::strong_ordering::greater},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a;
}

// The prefix and the suffix must match exactly, including case and punctuation.
TEST(Versions, MetadataEntryNames) {
    EXPECT_EQ(version_from_entry_name("skeinpath-1.0.5.dist-info"), "1.0.5");
    // An entry with nothing between prefix and suffix is a match with an empty version. Callers
    // must keep that apart from nullopt, which means the name is not a version entry at all.
    EXPECT_EQ(version_from_entry_name("skeinpath-.dist-info"), "");
    EXPECT_EQ(version_from_entry_name("skeinpath-1.2.0.dist-inf"), std::nullopt);
    EXPECT_EQ(version_from_entry_name("SkeinPath-1.2.0.dist-info"), std::nullopt);
    EXPECT_EQ(version_from_entry_name("skeinpath.dist-info"), std::nullopt);
    EXPECT_EQ(version_from_entry_name("skeinpath-dist-info"), std::nullopt);
}

// The joined text is all of standard output followed by all of standard error, whatever order the
// chunks arrive in.
TEST(OptionScan, FindsTheOptionInTheJoinedStreamsWhereverTheChunksEnd) {
    struct Case {
        std::string out, err;
    };
    const Case cases[] = {
        {"usage: tandor web [--no-browser]\n", ""},
        {"", "usage: tandor web [--no-browser]\n"},
        {"usage: tandor web [--no-br", "owser]\n"},  // across the seam
        {"--no-browser", ""},
        {"", "--no-browser"},
        {"-", "-no-browser"},
        {"--no-browse", "r"},
        {"usage: tandor web [--NO-BROWSER]\n", ""},
        {"--no-brow", "\nser"},
        {"--no-browse", ""},
        {"", ""},
        {"\xff\xfe--no-\xff", "browser"},  // ASCII survives lossy decoding
    };
    for (const Case& c : cases) {
        // The expected answer comes from a plain search of the whole joined text, so the
        // incremental scan is held to the same result as the simple method that keeps everything.
        const bool expected = (c.out + c.err).find(DESKTOP_MODE_OPTION) != std::string::npos;
        // Every split of each stream into two chunks, the streams interleaved.
        for (std::size_t i = 0; i <= c.out.size(); ++i) {
            // Both loops include 0 and the full size, so empty chunks are fed as well and must not
            // disturb the scan.
            for (std::size_t j = 0; j <= c.err.size(); ++j) {
                OptionScan scan{DESKTOP_MODE_OPTION};
                // Standard error arrives before standard output has ended, so a match across the
                // seam can be decided only if the scan remembers how standard error began.
                scan_chunk(scan, Stream::Err, std::string_view(c.err).substr(0, j));
                scan_chunk(scan, Stream::Out, std::string_view(c.out).substr(0, i));
                scan_chunk(scan, Stream::Err, std::string_view(c.err).substr(j));
                scan_chunk(scan, Stream::Out, std::string_view(c.out).substr(i));
                EXPECT_EQ(option_found(scan), expected) << c.out << "|" << c.err << " at " << i << "," << j;
            }
        }
        // One byte at a time.
        OptionScan scan{DESKTOP_MODE_OPTION};
        // With single bytes no chunk can hold the option, so a match must be built up entirely
        // from what the scan carries over between calls.
        for (char b : c.out) scan_chunk(scan, Stream::Out, std::string_view(&b, 1));
        for (char b : c.err) scan_chunk(scan, Stream::Err, std::string_view(&b, 1));
        EXPECT_EQ(option_found(scan), expected) << c.out << "|" << c.err;
    }
}

// About 16 MB passes through the scan (1000 rounds of 8192 bytes on two streams), yet what it
// keeps must stay in proportion to the option's length.
TEST(OptionScan, HoldsOnlyAFewBytesOfALongStream) {
    OptionScan scan{DESKTOP_MODE_OPTION};
    const std::string chunk(8192, 'x');
    for (int i = 0; i < 1000; ++i) {
        scan_chunk(scan, Stream::Out, chunk);
        scan_chunk(scan, Stream::Err, chunk);
    }
    // The option is cut between two chunks after the long filler, which shows that the kept tail
    // follows the most recent bytes of the stream.
    scan_chunk(scan, Stream::Out, "--no-bro");
    scan_chunk(scan, Stream::Out, "wser");
    EXPECT_TRUE(option_found(scan));
    // A match cut by a chunk border has at most length - 1 bytes on either side, so each of the
    // three buffers can stay shorter than the option and their sum below three lengths.
    EXPECT_LT(scan.out_tail.size() + scan.err_head.size() + scan.err_tail.size(), 3 * DESKTOP_MODE_OPTION.size());
}

TEST(InstalledVersion, FirstMatchingEntryWinsAndOddNamesAreSkipped) {
    IsolatedEnv env;
    auto packages = [&](const fs::path& base) {
        fs::path dir = site_packages(base / "uv/tools/skeinpath");
        fs::create_directories(dir);
        return dir;
    };
    // No package folder exists yet; that gives nullopt, not an error.
    EXPECT_EQ(read_installed_version(test_layout()), std::nullopt);
    fs::path home_packages = packages(env.home / ".local/share");
    fs::create_directories(home_packages / "SkeinPath-1.2.0.dist-info");
    fs::create_directories(home_packages / "skeinpath-1.2.0.dist-inf");
    // The folder now has entries, but one differs in case and the other in its suffix, so the
    // answer is the same as for no folder.
    EXPECT_EQ(read_installed_version(test_layout()), std::nullopt);
    fs::create_directories(home_packages / "skeinpath-.dist-info");
    // The empty version counts as found: the search returns it and does not report a missing
    // installation.
    EXPECT_EQ(read_installed_version(test_layout()), "");
    // The data-folder tool directory comes first.
    fs::path data_packages = packages(env.data);
    fs::create_directories(data_packages / "skeinpath-2.0.dist-info");
    EXPECT_EQ(read_installed_version(test_layout()), "2.0");
#ifndef _WIN32  // Windows has no mode bits that deny a listing
    // An unreadable listing is skipped, not an error.
    fs::permissions(data_packages.parent_path(), fs::perms::none);
    // With its parent closed, the data folder's 2.0 cannot be reached, so the search moves on to
    // the home folder and finds the empty version there.
    auto version = read_installed_version(test_layout());
    // Access is given back before the result is checked, so the folder is not left locked when the
    // test ends.
    fs::permissions(data_packages.parent_path(), fs::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(version, "");  // root reads it regardless
    }
#endif
}

TEST(DesktopProbe, LooksForTheFlagInBothStreamsWithBoundedMemoryAndTime) {
    IsolatedEnv env;  // its variables end with the test
    struct Case {
        const char* mode;
        bool capable;
        // Cases that name no limit get a minute, so a slow machine does not turn a "yes" into a
        // timeout.
        std::chrono::milliseconds limit = 60s;
    };
    const Case cases[] = {
        {"", true},
        {"stderr", true},
        {"split", true},  // "--no-br" on standard output, "owser" on standard error
        // 256 MiB of help text before the option: four times the memory
        // allowed below, given time for a slow pipe (Wine on a busy machine
        // moves it in over a minute).
        {"flood", true, 300s},
        {"no-flag", false},
        {"caps", false},
        {"hang", false, 500ms},  // only the hanging engine meets the bound
    };
    set_env("SP_STANDIN_HELP_MB", "256");
    for (const auto& c : cases) {
        set_env("SP_STANDIN_HELP", c.mode);
        set_env("SP_STANDIN_HELP_EXIT", "9");  // the exit code plays no part
        // The peak is a high-water mark. Without the reset, a high peak from an earlier case would
        // raise the starting value and hide growth in this one.
        reset_peak_memory();
        const std::size_t before = peak_memory_bytes();
        EXPECT_EQ(probe_desktop_mode(SP_STANDIN_ENGINE, c.limit), c.capable) << c.mode;
        // The flood case writes 256 MiB and may add less than 64 MiB to the peak, so a probe that
        // collected the whole output before searching would fail here.
        EXPECT_LT(peak_memory_bytes(), before + 64 * 1024 * 1024) << c.mode;
    }
    // An engine that cannot be started gives a plain "no".
    EXPECT_FALSE(probe_desktop_mode("/nonexistent/tandor", 500ms));
}

}  // namespace
}  // namespace sp
