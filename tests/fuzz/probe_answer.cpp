// The first bytes of whatever answers on the engine's port.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "platform/os/text.hpp"
#include "runtime/probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    const bool ready = sp::probe_answer_ready(answer);
    FUZZ_CHECK(ready == (sp::os::lossy_utf8(answer).find(" 200 ") != std::string::npos));
    return 0;
}
