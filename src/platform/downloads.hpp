// How a download is saved, the same on every web view: into the user's
// download folder under the name the server suggested, made safe, never over
// a file that is there already ("name (1).ext", "name (2).ext", …), written
// under a temporary name and given its own once complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/error.hpp"

namespace sp::shell {

// What a download is called while it is written.
inline constexpr std::string_view PART_SUFFIX = ".part";

// A name the file can have on every system: no folders, no control
// characters or characters Windows refuses, no leading dots, no trailing
// dots or spaces, no device name, at most 200 bytes (never cut inside a
// character); "下载" when nothing is left.
std::string download_file_name(std::string_view suggested);

// "name (n).ext", the number before a double extension such as ".tar.gz";
// the name itself for 0.
std::string numbered_name(std::string_view name, int number);

struct DownloadPlace {
    std::filesystem::path folder;
    std::string name;  // as the server suggested it, made safe
    int number = 0;    // of the name taken
    std::filesystem::path file;  // where it goes
    std::filesystem::path part;  // where it is written until then
};

// The first name in `folder` (made when missing) that neither a file nor
// another download's temporary file has; nothing is made there.
os::Result<DownloadPlace> free_download_place(const std::filesystem::path& folder, std::string_view suggested,
                                              int first_number = 0);

// As above, and its temporary file is made, empty, so that no other
// download takes the name.
os::Result<DownloadPlace> reserve_download(const std::filesystem::path& folder, std::string_view suggested);

// Gives the written file its name, or the next free one when a file of that
// name came meanwhile; where it is now.
os::Result<std::filesystem::path> complete_download(const DownloadPlace& place);

}  // namespace sp::shell
