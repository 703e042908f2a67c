#include "provision/install_source.hpp"

#include "page/texts.hpp"
#include "platform/os/files.hpp"

namespace sp {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

constexpr std::string_view FILE_HEAD =
    "# 安装来源：official（官方）或 mirror（国内镜像）\n"
    "# 镜像地址可用 mirror_index、mirror_python、mirror_uv 改写。\n"
    "# install_folder：安装引擎、Python 和下载缓存的文件夹（完整路径）。\n";

// Drops "\r" too, so a file with Windows line ends gives the same values.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The key and value of a `key = value` line; nothing for comments and the rest.
std::optional<std::pair<std::string_view, std::string_view>> setting_of(std::string_view line) {
    line = trim(line);
    const auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || line.front() == ';' || equals == std::string_view::npos)
        return std::nullopt;
    // Split at the first '=' only, so "k = a=b" gives k and a=b, and an address with a query stays
    // whole.
    return std::pair{trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
}

// Only a plain web address, so a value never carries anything else.
bool web_address(std::string_view value) {
    if (!value.starts_with("https://") && !value.starts_with("http://")) return false;
    // Unsigned, because a byte above 0x7f could be negative as a plain char and would then be
    // refused as below a space.
    for (unsigned char c : value)
        if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '\\') return false;
    return true;
}

// Each line with its own ending ("\n", "\r\n", or none for a last line
// without one).
template <typename Visit>
void each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        std::string_view ending = end == std::string_view::npos ? std::string_view() : text.substr(end, 1);
        if (!ending.empty() && line.ends_with('\r')) {
            line.remove_suffix(1);
            ending = text.substr(end - 1, 2);
        }
        visit(line, ending);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// An editor's byte order mark is no part of the first line.
std::string_view without_mark(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

}  // namespace

InstallSource parse_install_settings(std::string_view text, const MirrorSet& defaults) {
    InstallSource source{false, defaults};
    each_line(without_mark(text), [&](std::string_view line, std::string_view) {
        auto setting = setting_of(line);
        if (!setting) return;
        const auto [key, value] = *setting;
        if (key == "source") source.mirror = value == "mirror";
        if (key == "install_folder") source.folder = value;
        if (!web_address(value)) return;
        if (key == "mirror_index") source.mirrors.index_url = value;
        if (key == "mirror_python") source.mirrors.python_url = value;
        if (key == "mirror_uv") source.mirrors.uv_base_url = value;
    });
    return source;
}

std::string with_setting(std::string_view text, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + " = " + std::string(value);
    if (text.empty()) return std::string(FILE_HEAD) + line + "\n";
    const std::string_view body = without_mark(text);
    // A new line ends as the file's lines do.
    const std::string_view usual = body.find("\r\n") != std::string_view::npos &&
                                           body.find("\r\n") == body.find('\n') - 1
                                       ? "\r\n"
                                       : "\n";
    std::string out(text.substr(0, text.size() - body.size()));
    bool set = false;
    std::string_view last_ending = usual;
    each_line(body, [&](std::string_view existing, std::string_view ending) {
        last_ending = ending;
        auto setting = setting_of(existing);
        if (setting && setting->first == key) {
            // Later ones would override it; the first one's place is kept.
            if (!std::exchange(set, true)) out += line + std::string(ending.empty() ? usual : ending);
            return;
        }
        out += std::string(existing) + std::string(ending);
    });
    if (!set) {
        if (last_ending.empty()) out += usual;
        out += line + std::string(usual);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> install_source_variables(const InstallSource& source,
                                                                          const EnvLookup& env) {
    std::vector<std::pair<std::string, std::string>> variables;
    // The official source needs no variables, since these only point uv elsewhere.
    if (!source.mirror) return variables;
    // Adds a variable only if it has a value and the user has set none of the listed ones. With
    // UV_INDEX set by the user, no UV_INDEX_URL is added; one set to an empty text counts as not
    // set.
    auto set_unless_users = [&](std::initializer_list<const char*> users, const char* name, const std::string& value) {
        if (value.empty()) return;
        for (const char* user : users)
            if (auto given = env(user); given && !given->empty()) return;
        variables.emplace_back(name, value);
    };
    // UV_INDEX_URL is read by every uv version; newer ones prefer the
    // user's UV_DEFAULT_INDEX or UV_INDEX when set.
    set_unless_users({"UV_DEFAULT_INDEX", "UV_INDEX_URL", "UV_INDEX"}, "UV_INDEX_URL", source.mirrors.index_url);
    set_unless_users({"UV_PYTHON_INSTALL_MIRROR"}, "UV_PYTHON_INSTALL_MIRROR", source.mirrors.python_url);
    // uv's installer reads the more specific download variables first; the
    // user's own win.
    set_unless_users({"UV_DOWNLOAD_URL", "INSTALLER_DOWNLOAD_URL", "UV_INSTALLER_GHE_BASE_URL",
                      "UV_INSTALLER_GITHUB_BASE_URL"},
                     "UV_INSTALLER_GITHUB_BASE_URL", source.mirrors.uv_base_url);
    return variables;
}

std::string install_source_text(const InstallSource& source) {
    return std::string(source.mirror ? texts::SOURCE_MIRROR : texts::SOURCE_OFFICIAL);
}

InstallSource load_install_source(const std::optional<std::filesystem::path>& file, const MirrorSet& defaults) {
    // No path and an unreadable file are treated alike, as an empty text, so loading never fails.
    std::optional<std::string> text = file ? os::read_small_file(*file, SETTINGS_FILE_LIMIT) : std::nullopt;
    return parse_install_settings(text.value_or(""), defaults);
}

SettingsSave save_setting(const std::filesystem::path& file, std::string_view key, std::string_view value) {
    (void)os::create_private_folders(file.parent_path());
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    std::optional<std::string> text = exists ? os::read_small_file(file, SETTINGS_FILE_LIMIT) : std::string();
    // A file too big to be the user's settings, or unreadable, stays as it is.
    if (!text) {
        const auto size = std::filesystem::file_size(file, error);
        return !error && size > SETTINGS_FILE_LIMIT ? SettingsSave::TooLarge : SettingsSave::Failed;
    }
    return os::write_file(file, with_setting(*text, key, value)) ? SettingsSave::Saved : SettingsSave::Failed;
}

}  // namespace sp
