// Accelerator texts of menu items.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "platform/accelerator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = sp::shell::parse_accelerator(text);
    if (!parsed) return 0;
    // A whole key, the last part of the text, never a piece of one.
    FUZZ_CHECK(!parsed->key.empty());
    FUZZ_CHECK(parsed->key.size() <= text.size());
    const std::string tail = text.substr(text.size() - parsed->key.size());
    FUZZ_CHECK(tail.size() == parsed->key.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        FUZZ_CHECK(std::toupper(static_cast<unsigned char>(tail[i])) ==
                   std::toupper(static_cast<unsigned char>(parsed->key[i])));
    FUZZ_CHECK(tail.size() == text.size() || text[text.size() - tail.size() - 1] == '+');
    return 0;
}
