#include "provision/install_folder.hpp"

#include <filesystem>

#include "page/texts.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

namespace sp {

namespace fs = std::filesystem;

EnvironmentOverrides install_folder_variables(std::string_view folder, const EnvLookup& env) {
    EnvironmentOverrides variables;
    if (folder.empty()) return variables;
    const fs::path base = os::path_from_utf8(folder);
    for (auto [name, below] : {std::pair{"UV_TOOL_DIR", "tools"}, std::pair{"UV_TOOL_BIN_DIR", "bin"},
                               std::pair{"UV_PYTHON_INSTALL_DIR", "python"}, std::pair{"UV_CACHE_DIR", "cache"}}) {
        if (auto given = env(name); given && !given->empty()) continue;
        variables.emplace_back(name, os::utf8_from_path(base / below));
    }
    return variables;
}

std::optional<std::string> install_folder_refusal(std::string_view folder) {
    const fs::path path = os::path_from_utf8(folder);
    // A line break would end the setting's line early.
    const bool one_line = folder.find_first_of("\r\n") == std::string_view::npos;
    if (!one_line || !path.is_absolute()) return texts::install_folder_not_absolute(folder);
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return texts::install_folder_not_created(folder, os::error_text(error.value()));
    const fs::path probe = path / os::path_from_utf8(".skeinpath-write-check-" + std::to_string(os::current_pid()));
    if (auto written = os::write_file(probe, ""); !written)
        return texts::install_folder_not_writable(folder, written.error().text);
    fs::remove(probe, error);
    return std::nullopt;
}

}  // namespace sp
