/*
 * Turns a suggested name into a saved file in three steps: the name is cleaned, a free numbered
 * form of it is held by an empty temporary file, and that file gets its final name once the data
 * is complete. reserve_download repeats free_download_place until it has made the temporary file
 * itself, and complete_download later needs the DownloadPlace that came of it. No list of names is
 * kept in memory: what lies in the folder decides which names are taken.
 */
#include "platform/downloads.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "platform/os/files.hpp"
#include "platform/os/text.hpp"

namespace sp::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t NAME_LIMIT = 200;
constexpr int FREE_NAME_TRIES = 10000;
constexpr std::string_view NO_NAME = "下载";

bool refused_by_windows(unsigned char c) {
    return c < 0x20 || c == 0x7f || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

// CON, NUL, COM1 and the like name devices on Windows, with any extension.
bool device_name(std::string_view name) {
    // The stem ends at the first dot, not the last, so "con.tar.gz" gives "CON". Spaces before
    // that dot go too, which catches "nul .txt".
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static constexpr std::array<std::string_view, 4> DEVICES = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(DEVICES.begin(), DEVICES.end(), stem) != DEVICES.end()) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// Where the extension starts: the last dot, or the dot of ".tar" before it.
std::size_t extension_at(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // The full size stands for "no extension": substr from there is empty, and a number is added
    // at the end.
    if (dot == std::string_view::npos || dot == 0) return name.size();
    // In "a.tar.gz" the last dot is at 5 and ".tar" starts at 1, so the extension is ".tar.gz".
    if (dot >= 4 && name.substr(dot - 4, 4) == ".tar") return dot - 4;
    return dot;
}

// A link is looked at itself, not its target, so a dangling one counts as taken. So does a path
// whose status cannot be read.
bool taken(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
    const std::size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) name += refused_by_windows(static_cast<unsigned char>(c)) ? '_' : c;
    name.erase(0, name.find_first_not_of(". "));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) return std::string(NO_NAME);
    // Done before the length check, so the added "_" counts toward the limit.
    if (device_name(name)) name.insert(0, "_");
    if (name.size() > NAME_LIMIT) {
        // The extension stays; the stem is cut at a character's start.
        const std::size_t at = extension_at(name);
        const std::string extension = name.size() - at < NAME_LIMIT / 2 ? name.substr(at) : "";
        // With ".pdf" kept, this starts at 196. name[keep] is the first byte dropped; while it
        // continues a UTF-8 character, the cut moves back.
        std::size_t keep = NAME_LIMIT - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name = name.substr(0, keep) + extension;
    }
    return name;
}

std::string numbered_name(std::string_view name, int number) {
    if (number == 0) return std::string(name);
    const std::size_t at = extension_at(name);
    return std::string(name.substr(0, at)) + " (" + std::to_string(number) + ")" + std::string(name.substr(at));
}

os::Result<DownloadPlace> free_download_place(const fs::path& folder, std::string_view suggested, int first_number) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return os::system_error(error.value());
    DownloadPlace place{folder, download_file_name(suggested), first_number, {}, {}};
    for (; place.number < FREE_NAME_TRIES; ++place.number) {
        place.file = folder / os::path_from_utf8(numbered_name(place.name, place.number));
        place.part = place.file;
        place.part += os::path_from_utf8(PART_SUFFIX);
        if (!taken(place.file) && !taken(place.part)) return place;
    }
    return os::Error{0, "no free file name"};
}

os::Result<DownloadPlace> reserve_download(const fs::path& folder, std::string_view suggested) {
    for (int number = 0;; ++number) {
        auto place = free_download_place(folder, suggested, number);
        if (!place) return place;
        // Another download can take the name between the search and this line; only the one that
        // makes the file owns it. If number 2 is lost here, the next search starts at 3.
        auto made = os::create_new_file(place->part);
        if (!made) return made.error();
        if (*made) return place;
        number = place->number;  // taken a moment ago: the next one
    }
}

os::Result<fs::path> complete_download(const DownloadPlace& place) {
    for (int number = place.number; number < FREE_NAME_TRIES; ++number) {
        const fs::path file = place.folder / os::path_from_utf8(numbered_name(place.name, number));
        fs::path reserved = file;
        reserved += os::path_from_utf8(PART_SUFFIX);
        // The temporary file at place.number is this download's own, so only later numbers are
        // checked for one.
        if (number != place.number && taken(reserved)) continue;  // another download's name
        auto moved = os::move_unless_taken(place.part, file);
        if (!moved) return moved.error();
        if (*moved) return file;
    }
    return os::Error{0, "no free file name"};
}

}  // namespace sp::shell
