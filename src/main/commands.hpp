// Every command of the launcher once: where it runs, whether the menu shows
// it and how, and what it does. The menu, its clicks and the pages' tandor:
// links all go through this one table.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "main/downloads.hpp"
#include "main/engine_commands.hpp"
#include "page/command_ids.hpp"
#include "platform/shell.hpp"
#include "provision/tool_layout.hpp"
#include "runtime/app.hpp"

namespace sp {

// What the commands carried out on the UI thread work with.
struct CommandContext {
    AppHandle app;
    ToolLayout layout;  // where the diagnostics look for uv and the engine
    std::shared_ptr<DownloadNotes> downloads;  // none: the download commands do nothing
};

// The "引擎" submenu appended to the shell's standard menu; the two install
// sources are marked by which is in use, when that is given.
std::vector<shell::Submenu> engine_menu(std::function<bool()> mirror_in_use = nullptr);

// Carries out the command, from the menu or a page's link: on the UI thread,
// or on a thread of its own against the main window. UI thread only.
void run_command(const CommandContext& context, CommandId id);

// Says what an action came to, over whichever of the launcher's pages is shown.
void tell_on_page(std::string_view text);

// Starts `work` on a detached thread; false when no thread could be started.
bool start_detached(std::function<void()> work);

}  // namespace sp
