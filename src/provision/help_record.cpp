#include "provision/help_record.hpp"
#include "platform/os/files.hpp"
#include "platform/os/text.hpp"

namespace sp {

namespace fs = std::filesystem;

namespace {

// A record larger than any key is not ours.
constexpr std::size_t RECORD_LIMIT = 16 * 1024;

// Length-prefixed, so no path can pass for another field.
std::string field(std::string_view text) { return std::to_string(text.size()) + ":" + std::string(text); }

}  // namespace

std::optional<std::string> help_check_key(const fs::path& exe, const std::optional<VersionEntry>& entry) {
    std::error_code error;
    fs::path canonical = fs::canonical(exe, error);
    if (error) return std::nullopt;
    auto exe_identity = os::file_identity(canonical);
    if (!exe_identity) return std::nullopt;
    std::string key = "desktop mode yes\nlauncher " + field(SP_VERSION) + "\nengine " +
                      field(os::utf8_from_path(canonical)) + " " + *exe_identity + "\n";
    if (!entry) return key + "entry none\n";
    auto entry_identity = os::file_identity(entry->path);
    if (!entry_identity) return std::nullopt;
    return key + "entry " + field(os::utf8_from_path(entry->path)) + " " + *entry_identity + "\n";
}

bool help_check_recorded(const fs::path& record, std::string_view key) {
    std::error_code error;
    if (fs::symlink_status(record, error).type() != fs::file_type::regular || error) return false;
    auto content = os::read_small_file(record, RECORD_LIMIT);
    return content && *content == key;
}

void record_help_check(const fs::path& record, std::string_view key) {
    std::error_code error;
    // A link or anything else in its place is left alone; the check then
    // simply runs every time.
    auto type = fs::symlink_status(record, error).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular) return;
    (void)os::write_file(record, key);
}

}  // namespace sp
