// The installer digest setting, as configured.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "provision/install.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string setting(reinterpret_cast<const char*>(data), size);
    const std::string digest = sp::installer_digest(setting);
    bool hex = setting.size() == 64;
    for (char c : setting) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    // Accepted exactly when it is 64 hexadecimal digits, then in lower case.
    FUZZ_CHECK(digest.empty() != hex);
    if (hex) {
        for (std::size_t i = 0; i < 64; ++i)
            FUZZ_CHECK(digest[i] == std::tolower(static_cast<unsigned char>(setting[i])));
    }
    return 0;
}
