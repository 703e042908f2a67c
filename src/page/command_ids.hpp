// The launcher's commands by name: the one place a command's id is spelled.
// The pages link to them as tandor://<id>; main/commands.cpp says what each
// one does, where it runs and whether the menu shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sp {

enum class CommandId {
    Reload,
    Restart,
    Upgrade,              // the engine's upgrade again, from the start page
    Reinstall,            // asked first, from the menu
    ReinstallAgain,       // a failed reinstall's retry, without asking again
    CloseNotice,
    RetryMirror,
    UseOfficial,
    ChooseInstallFolder,
    OpenInBrowser,
    CopyDiagnostics,
    OpenLogs,
    OpenDownload,         // the newest download's file
    OpenDownloadFolder,   // and its folder
};

// The scheme of the pages' command links.
inline constexpr std::string_view COMMAND_SCHEME = "tandor";

std::string_view command_id_text(CommandId id);
// Byte-exact: "RESTART" or "reload " name no command.
std::optional<CommandId> command_named(std::string_view text);
// The link a page follows to give the command: tandor://<id>.
std::string command_link(CommandId id);

}  // namespace sp
