// Where installs download from: the official hosts, or a set of mirrors the
// user chooses in a small settings file of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provision/locate.hpp"

namespace sp {

inline constexpr std::string_view INSTALL_SETTINGS_FILE = "settings.ini";
// The most a settings file may hold; a bigger one is read as empty and never rewritten.
inline constexpr std::size_t SETTINGS_FILE_LIMIT = 1024 * 1024;

struct MirrorSet {
    std::string index_url;    // the package index
    std::string python_url;   // Python builds
    std::string uv_base_url;  // stands for https://github.com in uv's installer; "" keeps it
};

struct InstallSource {
    bool mirror = false;
    MirrorSet mirrors;
    // `install_folder`: where uv keeps the engine, its Python and its cache;
    // "" for uv's own places. As the file says it, checked where it is used.
    std::string folder = {};
};

// The source a settings file's text chooses: `source = official | mirror`,
// with the mirrors' addresses (`mirror_index`, `mirror_python`, `mirror_uv`)
// replacing the defaults when they are web addresses, and the install folder
// (`install_folder`). Anything else in the file is ignored.
InstallSource parse_install_settings(std::string_view text, const MirrorSet& defaults);

// The file's text with `key = value` set: every other line kept byte for
// byte, an editor's byte order mark and line endings included; the line ends
// as the line it replaces, or as the file's lines do.
std::string with_setting(std::string_view text, std::string_view key, std::string_view value);

// What the installers are given for the source: for the mirrors, the index
// and Python builds for uv (the variables every uv version reads) and uv's
// download base for its installer. A variable the user set is never replaced.
std::vector<std::pair<std::string, std::string>> install_source_variables(const InstallSource& source,
                                                                          const EnvLookup& env);

// How the progress report names the source.
std::string install_source_text(const InstallSource& source);

// The file itself; a missing or unreadable file chooses the official hosts.
InstallSource load_install_source(const std::optional<std::filesystem::path>& file, const MirrorSet& defaults);
enum class SettingsSave { Saved, TooLarge, Failed };
// Sets the key in the file, written whole or not at all.
SettingsSave save_setting(const std::filesystem::path& file, std::string_view key, std::string_view value);

}  // namespace sp
