// The port file's content, as any bytes on disk.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "platform/os/text.hpp"
#include "runtime/port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    auto port = sp::parse_port_file(content);
    if (!port) return 0;
    FUZZ_CHECK(*port != 0);
    // Accepted: valid UTF-8 that is, apart from surrounding white space, an
    // optional "+" and decimal digits whose value is the port.
    FUZZ_CHECK(sp::os::is_valid_utf8(content));
    std::string_view text = sp::os::trim_unicode_whitespace(content);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    FUZZ_CHECK(!text.empty());
    std::uint64_t value = 0;
    for (char c : text) {
        FUZZ_CHECK(c >= '0' && c <= '9');
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        FUZZ_CHECK(value <= 65535);
    }
    FUZZ_CHECK(value == *port);
    return 0;
}
