/*
 * Carries a fixed set of small files from one folder to another, each on its own; errors of the
 * filesystem calls land in a code instead of being thrown, so one file's trouble does not keep the
 * next from its turn.
 */
#include "main/machine_state.hpp"

#include <string_view>
#include <system_error>

#include "platform/os/files.hpp"
#include "platform/os/text.hpp"
#include "provision/bootstrap.hpp"
#include "provision/help_record.hpp"
#include "runtime/port.hpp"

namespace sp {

void move_machine_state(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    for (std::string_view name : {PORT_FILE_NAME, HELP_RECORD_FILE, INSTALL_UNFINISHED_FILE}) {
        const std::filesystem::path old_file = from / os::path_from_utf8(name), new_file = to / os::path_from_utf8(name);
        if (!std::filesystem::is_regular_file(old_file, error)) continue;
        if (std::filesystem::exists(new_file, error)) {
            std::filesystem::remove(old_file, error);
            continue;
        }
        // Reached only when a file waits to be moved, so no folder is made for nothing.
        if (!os::create_private_folders(to)) return;
        std::filesystem::rename(old_file, new_file, error);
        // Another volume: copied, and the old one goes only once the copy is whole.
        if (error && std::filesystem::copy_file(old_file, new_file, error)) std::filesystem::remove(old_file, error);
    }
}

}  // namespace sp
