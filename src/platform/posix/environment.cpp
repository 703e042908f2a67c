// The environment and the system on POSIX.
#include "platform/os/environment.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace sp::os {

const Conventions& native() { return POSIX; }

std::optional<std::string> env_raw(const char* name) {
    const char* value = std::getenv(name);
    // Unset gives nullopt; a variable set to nothing gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<void> set_env(const char* name, std::string_view value) {
    // The copy supplies the terminating NUL a string_view may lack; the 1 replaces an existing
    // value.
    if (::setenv(name, std::string(value).c_str(), 1) != 0) return last_error();
    return {};
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    return local;
}

std::string system_description() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown system";
    // Joined as, for example, "Linux 6.1.0 x86_64"; the leading std::string makes + concatenate
    // the char arrays.
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace sp::os
