// Any text placed in a single-quoted string of a page script.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "page/page_messaging.hpp"
#include "platform/os/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = sp::os::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string escaped = sp::escape_script_string(text);
    FUZZ_CHECK(sp::os::is_valid_utf8(escaped));
    // Read back as the script engine reads the literal: no bare quote or line
    // break ends it early, and it holds the text, carriage returns removed.
    std::string read;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        FUZZ_CHECK(c != '\'' && c != '\n' && c != '\r');
        if (c != '\\') {
            read += c;
            continue;
        }
        FUZZ_CHECK(i + 1 < escaped.size());
        char next = escaped[++i];
        FUZZ_CHECK(next == '\\' || next == '\'' || next == '"' || next == 'n');
        read += next == 'n' ? '\n' : next;
    }
    std::string expected;
    for (char c : text)
        if (c != '\r') expected += c;
    FUZZ_CHECK(read == expected);
    return 0;
}
