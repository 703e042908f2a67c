// A child's output stream, arriving in pieces of any size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "logs/log_lines.hpp"
#include "platform/os/text.hpp"

namespace {

std::vector<std::string> lines_of(const sp::LogLines& log) { return {log.lines.begin(), log.lines.end()}; }

}  // namespace

// Feeds one stream to two splitters, once whole and once in fuzzer-chosen pieces, and requires the
// same lines from both, so that no result depends on where a read happened to end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Repeated, a short input also makes lines longer than the cap.
    const int repeats = input.ConsumeIntegralInRange<int>(1, 40);
    const std::string piece = input.ConsumeRandomLengthString(8192);
    std::string stream;
    for (int i = 0; i < repeats; ++i) stream += piece;

    sp::LogLines whole;
    sp::LineSplitter at_once(whole);
    at_once.feed(stream);
    at_once.finish();

    sp::LogLines split;
    sp::LineSplitter in_pieces(split);
    // Each piece holds at least one byte, so the loop ends; an empty stream skips it and only
    // finish() runs.
    for (std::size_t at = 0; at < stream.size();) {
        // With the input used up, ConsumeIntegralInRange would return its minimum, 1, and up to 40
        // * 8192 bytes would go in singly; the rest goes as one piece instead.
        std::size_t n = input.remaining_bytes() > 0
                            ? input.ConsumeIntegralInRange<std::size_t>(1, stream.size() - at)
                            : stream.size() - at;
        in_pieces.feed(std::string_view(stream).substr(at, n));
        at += n;
    }
    in_pieces.finish();

    FUZZ_CHECK(lines_of(whole) == lines_of(split));
    FUZZ_CHECK(whole.lines.size() <= 401);
    for (const auto& line : whole.lines) {
        FUZZ_CHECK(sp::os::is_valid_utf8(line));
        FUZZ_CHECK(line.size() <= sp::LOG_LINE_MAX_BYTES);
    }
    return 0;
}
