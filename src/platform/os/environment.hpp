// The system the program runs on: its conventions, the environment
// variables, its name and the local time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/error.hpp"

namespace sp::os {

// How the two systems differ in what programs see of them. One record, so
// that the pure functions built on it can be tested for both systems on any
// machine.
enum class System { Windows, Posix };
struct Conventions {
    System system;
    std::string_view exe_suffix;       // ".exe" or ""
    char path_list_separator;          // ';' or ':'
    bool path_list_quotes;             // double quotes group a PATH entry
    std::string_view path_separators;  // characters that end a directory
};

inline constexpr Conventions WINDOWS{System::Windows, ".exe", ';', true, "\\/"};
inline constexpr Conventions POSIX{System::Posix, "", ':', false, "/"};

// This system's conventions.
const Conventions& native();

// Raw environment text (any bytes) or nothing when unset.
std::optional<std::string> env_raw(const char* name);

// Sets a variable of this process's environment, which every child inherits.
// Only before the program starts threads.
Result<void> set_env(const char* name, std::string_view value);

// The calendar time in the local time zone.
std::tm local_time(std::time_t time);

// The operating system's name and version, for the record.
std::string system_description();

}  // namespace sp::os
