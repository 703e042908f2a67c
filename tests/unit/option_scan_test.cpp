// Finding the desktop-mode option in output that arrives in pieces.
#include <gtest/gtest.h>

#include "provision/checks.hpp"
#include "platform/os/pipes.hpp"

namespace sp {
namespace {

using os::Stream;

// The joined text is standard output followed by standard error, whatever the order of arrival.
// "-" and "-no-browser" therefore match across the seam, while a line break or capitals inside the
// option spoil the match.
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
        // A plain search of the whole text gives the answer the scan must reach from pieces.
        const bool expected = (c.out + c.err).find(DESKTOP_MODE_OPTION) != std::string::npos;
        // Every split of each stream into two chunks, the streams interleaved.
        for (std::size_t i = 0; i <= c.out.size(); ++i) {
            for (std::size_t j = 0; j <= c.err.size(); ++j) {
                OptionScan scan{DESKTOP_MODE_OPTION};
                // Error output arrives first on purpose: its beginning must be remembered until
                // the end of standard output is known. At the outer values of i and j some chunks
                // are empty, which must change nothing.
                scan_chunk(scan, Stream::Err, std::string_view(c.err).substr(0, j));
                scan_chunk(scan, Stream::Out, std::string_view(c.out).substr(0, i));
                scan_chunk(scan, Stream::Err, std::string_view(c.err).substr(j));
                scan_chunk(scan, Stream::Out, std::string_view(c.out).substr(i));
                EXPECT_EQ(option_found(scan), expected) << c.out << "|" << c.err << " at " << i << "," << j;
            }
        }
        // One byte at a time.
        OptionScan scan{DESKTOP_MODE_OPTION};
        // The view points at the loop variable, so the scan has to copy whatever it keeps.
        for (char b : c.out) scan_chunk(scan, Stream::Out, std::string_view(&b, 1));
        for (char b : c.err) scan_chunk(scan, Stream::Err, std::string_view(&b, 1));
        EXPECT_EQ(option_found(scan), expected) << c.out << "|" << c.err;
    }
}

TEST(OptionScan, HoldsOnlyAFewBytesOfALongStream) {
    OptionScan scan{DESKTOP_MODE_OPTION};
    const std::string chunk(8192, 'x');
    // Each stream brings 8,192,000 bytes, and the option then follows split over two chunks.
    for (int i = 0; i < 1000; ++i) {
        scan_chunk(scan, Stream::Out, chunk);
        scan_chunk(scan, Stream::Err, chunk);
    }
    scan_chunk(scan, Stream::Out, "--no-bro");
    scan_chunk(scan, Stream::Out, "wser");
    EXPECT_TRUE(option_found(scan));
    // To find the option across a break, a kept piece needs at most one byte less than the
    // option's length, so three of them stay below three lengths.
    EXPECT_LT(scan.out_tail.size() + scan.err_head.size() + scan.err_tail.size(), 3 * DESKTOP_MODE_OPTION.size());
}

}  // namespace
}  // namespace sp
