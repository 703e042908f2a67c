/*
 * Maps command ids to the names used in page links and back through one table, searched from the
 * top in both directions.
 */
#include "page/command_ids.hpp"

#include <array>
#include <utility>

namespace sp {

namespace {

// The size must match the rows: a larger one would add a pair of Reload and an empty name, and
// command_named("") would then give Reload.
constexpr std::array<std::pair<CommandId, std::string_view>, 14> NAMES{{
    {CommandId::Reload, "reload"},
    {CommandId::Restart, "restart"},
    {CommandId::Upgrade, "upgrade"},
    {CommandId::Reinstall, "reinstall"},
    {CommandId::ReinstallAgain, "reinstall-again"},
    {CommandId::CloseNotice, "close-notice"},
    {CommandId::RetryMirror, "retry-mirror"},
    {CommandId::UseOfficial, "use-official"},
    {CommandId::ChooseInstallFolder, "choose-install-folder"},
    {CommandId::OpenInBrowser, "open-in-browser"},
    {CommandId::CopyDiagnostics, "copy-diagnostics"},
    {CommandId::OpenLogs, "logs"},
    {CommandId::OpenDownload, "open-download"},
    {CommandId::OpenDownloadFolder, "open-download-folder"},
}};

}  // namespace

std::string_view command_id_text(CommandId id) {
    for (const auto& [known, text] : NAMES)
        if (known == id) return text;
    return {};
}

std::optional<CommandId> command_named(std::string_view text) {
    for (const auto& [id, known] : NAMES)
        if (known == text) return id;
    return std::nullopt;
}

std::string command_link(CommandId id) {
    return std::string(COMMAND_SCHEME) + "://" + std::string(command_id_text(id));
}

}  // namespace sp
