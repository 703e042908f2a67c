/*
 * Builds ordered lists of paths where the engine or uv may be, then returns the first that exists.
 * The list builders take the layout and the environment lookup as arguments, so one system's rules
 * can be followed on another; the disk is looked at only for uv's older tools folder and in the
 * final search. The two find functions use process_env(), which reads the launcher's shared
 * variables before the real environment, so those variables must be set before a search that
 * should follow them.
 */
#include "provision/locate.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/os/text.hpp"

#include <cctype>
#include <mutex>

namespace sp {

namespace {

struct LauncherVariables {
    std::mutex mutex;
    EnvironmentOverrides variables;
};

// Never destroyed: workers may still spawn while the program exits.
LauncherVariables& launcher_state() {
    // C++ runs this initialiser once, even when several threads make the first call together.
    static auto* state = new LauncherVariables;
    return *state;
}

}  // namespace

void set_launcher_variables(EnvironmentOverrides variables) {
    std::lock_guard lock(launcher_state().mutex);
    // Replaces the whole list, so variables from an earlier call are gone unless they are passed
    // again.
    launcher_state().variables = std::move(variables);
}

// Returns a copy made under the lock, so callers can walk it while another thread sets a new list.
EnvironmentOverrides launcher_variables() {
    std::lock_guard lock(launcher_state().mutex);
    return launcher_state().variables;
}

EnvLookup system_env() {
    return [](std::string_view name) { return os::env_raw(std::string(name).c_str()); };
}

EnvLookup process_env() {
    // The list is read at each lookup, not when process_env() is called, so a lookup kept for
    // later sees newer variables. A variable set to an empty value still hides the process's own.
    return [](std::string_view name) -> std::optional<std::string> {
        for (const auto& [set, value] : launcher_variables())
            if (set == name) return value;
        return os::env_raw(std::string(name).c_str());
    };
}

// POSIX paths are bytes, not text: a home whose name is not UTF-8 (made
// under another locale) is used as it is, never dropped.
std::string home_dir(const EnvLookup& env) {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        // A variable that is set but empty counts as unset, so an empty HOME falls through to
        // USERPROFILE.
        if (auto value = env(name); value && !value->empty()) return *value;
    }
    return {};
}

std::vector<std::string> split_search_path(std::string_view value, const os::Conventions& conv) {
    // Starting with one entry keeps back() valid and makes an empty value give one empty entry,
    // not none.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : value) {
        if (conv.path_list_quotes && c == '"') {
            // The quote is dropped and only switches whether separators count. With ';' as
            // separator, "C:\a;b";C:\c gives C:\a;b and C:\c.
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
    // The entry is not empty here, so back() is valid. Both /opt/bin and /opt/bin/ give
    // /opt/bin/uv, without a doubled slash.
    if (conv.path_separators.find(joined.back()) == std::string_view::npos) joined += '/';
    return joined + std::string(file);
}

namespace {

std::string exe_name(std::string_view command, const os::Conventions& conv) {
    return std::string(command) + std::string(conv.exe_suffix);
}

// A relative folder from the environment would make the working directory
// decide which engine runs.
bool is_absolute_value(std::string_view value, const os::Conventions& conv) {
    if (!conv.path_list_quotes) return value.starts_with('/');
    // C:\x and C:/x pass, but C:x does not, as it depends on the drive's current folder. The cast
    // is needed because isalpha is undefined for negative char values, which bytes outside ASCII
    // can be.
    const bool drive = value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':' &&
                       (value[2] == '\\' || value[2] == '/');
    return drive || value.starts_with("\\\\") || value.starts_with("//");
}

// A setting of uv's naming a folder, when set to an absolute one.
std::optional<std::string> uv_folder_setting(const EnvLookup& env, const char* name, const os::Conventions& conv) {
    auto value = env(name);
    if (!value || value->empty() || !is_absolute_value(*value, conv)) return std::nullopt;
    return value;
}

// An unset PATH adds nothing, while one set to an empty text adds a single candidate in the
// working directory.
void add_search_path(std::vector<std::string>& out, std::string_view file,
                     const os::Conventions& conv, const EnvLookup& env) {
    if (auto path = env("PATH"))
        for (const auto& entry : split_search_path(*path, conv))
            out.push_back(join_search_entry(entry, file, conv));
}

}  // namespace

std::vector<std::string> engine_tool_dirs(const ToolLayout& layout, const EnvLookup& env) {
    const os::Conventions& conv = layout.system;
    std::vector<std::string> dirs;
    if (auto tools = uv_folder_setting(env, "UV_TOOL_DIR", conv))
        dirs.push_back(join_search_entry(*tools, ENGINE_PACKAGE, conv));
    auto base = env(layout.tools_dir_env);
    // A relative value would make the working directory decide which engine runs.
    bool usable = base && !base->empty() && (!layout.tools_dir_env_absolute_only || base->starts_with('/'));
    // uv keeps its tools in the older folder while that folder's parent exists.
    if (usable && !layout.legacy_tools_dir.empty()) {
        // With legacy_tools_dir "uv/data/tools" and base B, the folder B/uv/data must exist; then
        // B/uv/data/tools goes ahead of B/uv/tools. The tools folder itself is not checked.
        const std::string legacy = *base + "/" + std::string(layout.legacy_tools_dir);
        if (os::path_exists(legacy.substr(0, legacy.rfind('/'))))
            dirs.push_back(legacy + "/" + std::string(ENGINE_PACKAGE));
    }
    if (usable)
        dirs.push_back(*base + "/uv/tools/" + std::string(ENGINE_PACKAGE));
    // Added whatever the settings say, so the list is never empty. It may repeat the entry above
    // when the base is ~/.local/share, which costs only a second look.
    dirs.push_back(home_dir(env) + "/.local/share/uv/tools/" + std::string(ENGINE_PACKAGE));
    return dirs;
}

std::vector<std::string> engine_candidates(const ToolLayout& layout, const EnvLookup& env) {
    const os::Conventions& conv = layout.system;
    const std::string exe = exe_name(ENGINE_COMMAND, conv);
    std::vector<std::string> out;
    // The tools' own environments come before the linked commands; on POSIX the first kind looks
    // like ~/.local/share/uv/tools/skeinpath/bin/tandor.
    for (const auto& tool_dir : engine_tool_dirs(layout, env))
        out.push_back(tool_dir + "/" + std::string(layout.scripts_dir) + "/" + exe);
    // Where uv links the tools' commands, in uv's order.
    for (const char* name : {"UV_TOOL_BIN_DIR", "XDG_BIN_HOME"})
        if (auto bin = uv_folder_setting(env, name, conv)) out.push_back(join_search_entry(*bin, exe, conv));
    // The bin folder is the data folder's sibling: /home/a/.local/share leads to
    // /home/a/.local/bin.
    if (auto data = uv_folder_setting(env, "XDG_DATA_HOME", conv))
        out.push_back(join_search_entry(*data, "../bin/" + exe, conv));
    out.push_back(home_dir(env) + "/.local/bin/" + exe);
    for (std::string_view dir : layout.fixed_bin_dirs) out.push_back(std::string(dir) + "/" + exe);
    add_search_path(out, exe, conv, env);
    return out;
}

// Unlike the engine's list, this one ignores uv's folder settings: they say where uv puts tools,
// not where uv itself is.
std::vector<std::string> uv_candidates(const ToolLayout& layout, const EnvLookup& env) {
    const os::Conventions& conv = layout.system;
    const std::string exe = exe_name(UV_COMMAND, conv);
    std::vector<std::string> out{home_dir(env) + "/.local/bin/" + exe};
    for (std::string_view dir : layout.fixed_bin_dirs) out.push_back(std::string(dir) + "/" + exe);
    add_search_path(out, exe, conv, env);
    return out;
}

std::vector<std::string> carried_uv_candidates(std::string_view program_dir, const os::Conventions& conv) {
    const std::string exe = exe_name(UV_COMMAND, conv);
    std::vector<std::string> out{join_search_entry(program_dir, exe, conv)};
    // From /usr/bin this gives /usr/bin/../libexec/skeinpath-desktop/uv, which find_uv_exe
    // shortens to /usr/libexec/skeinpath-desktop/uv.
    if (!conv.path_list_quotes)
        out.push_back(join_search_entry(program_dir, "../libexec/" + std::string(LAUNCHER_PACKAGE) + "/" + exe, conv));
    return out;
}

namespace {

// The order of the list alone decides: once a path exists, later ones are not looked at.
std::optional<std::string> first_existing(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates)
        if (os::path_exists(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_engine_exe(const ToolLayout& layout) {
    return first_existing(engine_candidates(layout, process_env()));
}

std::optional<std::string> find_uv_exe(const ToolLayout& layout) {
    // Carried paths follow os::native() rather than the given layout, as they start from the
    // running executable. When its folder is not known, only the usual uv places are searched.
    std::vector<std::string> candidates;
    // A uv the package carries comes first: no download, nothing to block.
    if (auto program = os::own_executable(); program && program->has_parent_path())
        for (const auto& carried : carried_uv_candidates(os::utf8_from_path(program->parent_path()), os::native()))
            candidates.push_back(os::utf8_from_path(os::path_from_utf8(carried).lexically_normal()));
    for (auto& candidate : uv_candidates(layout, process_env())) candidates.push_back(std::move(candidate));
    return first_existing(candidates);
}

}  // namespace sp
