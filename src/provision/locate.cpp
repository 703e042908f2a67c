#include "provision/locate.hpp"

namespace sp {

EnvLookup process_env() {
    return [](std::string_view name) { return os::env_raw(std::string(name).c_str()); };
}

// POSIX paths are bytes, not text: a home whose name is not UTF-8 (made
// under another locale) is used as it is, never dropped.
std::string home_dir(const EnvLookup& env) {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        if (auto value = env(name); value && !value->empty()) return *value;
    }
    return {};
}


std::vector<std::string> split_search_path(std::string_view value, const os::Conventions& conv) {
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : value) {
        if (conv.path_list_quotes && c == '"') {
            quoted = !quoted;
        } else if (c == conv.path_list_separator && !quoted) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

std::string join_search_entry(std::string_view entry, std::string_view file,
                              const os::Conventions& conv) {
    // An empty entry means the working directory. On POSIX a bare name would
    // be searched on PATH again, so it is anchored with "./".
    if (entry.empty()) return (conv.path_list_quotes ? "" : "./") + std::string(file);
    std::string joined(entry);
    if (conv.path_separators.find(joined.back()) == std::string_view::npos) joined += '/';
    return joined + std::string(file);
}

namespace {

std::string exe_name(std::string_view command, const os::Conventions& conv) {
    return std::string(command) + std::string(conv.exe_suffix);
}

void add_search_path(std::vector<std::string>& out, std::string_view file,
                     const os::Conventions& conv, const EnvLookup& env) {
    if (auto path = env("PATH"))
        for (const auto& entry : split_search_path(*path, conv))
            out.push_back(join_search_entry(entry, file, conv));
}

}  // namespace

std::vector<std::string> engine_tool_dirs(const os::Conventions& conv, const EnvLookup& env) {
    std::vector<std::string> dirs;
    auto base = env(conv.tools_dir_env);
    // A relative value would make the working directory decide which engine runs.
    bool usable = base && !base->empty() && (!conv.tools_dir_env_absolute_only || base->starts_with('/'));
    if (usable)
        dirs.push_back(*base + "/uv/tools/" + std::string(ENGINE_PACKAGE));
    dirs.push_back(home_dir(env) + "/.local/share/uv/tools/" + std::string(ENGINE_PACKAGE));
    return dirs;
}

std::vector<std::string> engine_candidates(const os::Conventions& conv, const EnvLookup& env) {
    const std::string exe = exe_name(ENGINE_COMMAND, conv);
    std::vector<std::string> out;
    for (const auto& tool_dir : engine_tool_dirs(conv, env))
        out.push_back(tool_dir + "/" + std::string(conv.scripts_dir) + "/" + exe);
    out.push_back(home_dir(env) + "/.local/bin/" + exe);
    for (std::string_view dir : conv.fixed_bin_dirs) out.push_back(std::string(dir) + "/" + exe);
    add_search_path(out, exe, conv, env);
    return out;
}

std::vector<std::string> uv_candidates(const os::Conventions& conv, const EnvLookup& env) {
    const std::string exe = exe_name(UV_COMMAND, conv);
    std::vector<std::string> out{home_dir(env) + "/.local/bin/" + exe};
    for (std::string_view dir : conv.fixed_bin_dirs) out.push_back(std::string(dir) + "/" + exe);
    add_search_path(out, exe, conv, env);
    return out;
}

namespace {

std::optional<std::string> first_existing(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates)
        if (os::path_exists(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_engine_exe() {
    return first_existing(engine_candidates(os::native(), process_env()));
}

std::optional<std::string> find_uv_exe() {
    return first_existing(uv_candidates(os::native(), process_env()));
}

}  // namespace sp
