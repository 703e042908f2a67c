// The system's error text on POSIX, in UTF-8 whatever the locale.
#include "platform/os/error.hpp"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "platform/os/text.hpp"

namespace sp::os {

namespace {

// Text in the locale's encoding (a GB18030 or Big5 locale's system
// messages) as UTF-8; what does not convert becomes U+FFFD.
std::string utf8_from_locale(std::string_view bytes) {
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || std::string_view(codeset) == "UTF-8") return lossy_utf8(bytes);
    iconv_t converter = ::iconv_open("UTF-8", codeset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);
    std::string in(bytes), out(bytes.size() * 4 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t from_left = in.size(), to_left = out.size();
    const bool converted = ::iconv(converter, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
    ::iconv_close(converter);
    if (!converted) return lossy_utf8(bytes);
    out.resize(out.size() - to_left);
    return out;
}

}  // namespace

std::string error_text(int code) {
    char buffer[256];
    // The GNU form: thread-safe, and the text may not be in the buffer.
    std::string message = utf8_from_locale(::strerror_r(code, buffer, sizeof buffer));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

Error system_error(int code) { return {code, error_text(code)}; }

Error last_error() { return system_error(errno); }

}  // namespace sp::os
