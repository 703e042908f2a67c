// Names of entries in the uv tool folder, and the order of the versions in them.
#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "provision/checks.hpp"

// Cuts one fuzz input into an entry name and three version strings, then checks that an accepted
// name can be rebuilt exactly from its parsed version and that comparisons stay consistent across
// pairs and triples.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = input.ConsumeRandomLengthString(256);
    if (auto version = sp::version_from_entry_name(name))
        FUZZ_CHECK(name == "skeinpath-" + *version + ".dist-info");
    // Once the input runs out these come back empty, so short inputs compare empty versions too.
    const std::string a = input.ConsumeRandomLengthString(64), b = input.ConsumeRandomLengthString(64),
                      c = input.ConsumeRandomLengthString(64);
    const auto ab = sp::compare_versions(a, b), ba = sp::compare_versions(b, a);
    FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));  // antisymmetric
    FUZZ_CHECK(sp::compare_versions(a, a) == 0);
    const auto bc = sp::compare_versions(b, c), ac = sp::compare_versions(a, c);
    if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);  // transitive
    // Ties need their own check: the one above would still pass if a equalled b and b equalled c,
    // yet a sorted before c.
    if (ab == 0 && bc == 0) FUZZ_CHECK(ac == 0);
    return 0;
}
