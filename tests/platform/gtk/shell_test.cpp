// Programs the launcher opens for the user (the file manager, the browser)
// run with the user's environment, not the launcher's changes to it.
#include <gtest/gtest.h>

#include "gui_support.hpp"
#include "launch_support.hpp"
#include "main/commands.hpp"
#include "main/shell_setup.hpp"
#include "platform/os/environment.hpp"
#include "platform/shell_common.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The desktop's default handler for folders, in the isolated folders: a
// script that writes its environment where the test reads it.
fs::path register_folder_handler(const IsolatedEnv& env) {
    const fs::path seen = env.root.path / "handler-environment";
    const fs::path script = env.root.path / "handler.sh";
    write_file(script, "#!/bin/sh\nenv > \"$0.tmp\" && mv \"$0.tmp\" \"" + text(seen) + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(env.data / "applications");
    write_file(env.data / "applications/sp-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Handler\nExec=\"" + text(script) + "\" %u\n");
    const fs::path config = env.root.path / "config";
    fs::create_directories(config);
    write_file(config / "mimeapps.list", "[Default Applications]\ninode/directory=sp-test-handler.desktop\n");
    set_env("XDG_CONFIG_HOME", text(config));
    return seen;
}

TEST(OpenOutside, TheFileManagerGetsTheUsersOwnProxyExceptions) {
    IsolatedEnv env;
    set_env("XDG_STATE_HOME", text(env.root.path / "state"));
    const fs::path seen = register_folder_handler(env);
    set_env("no_proxy", "corp.example");
    unset_env("NO_PROXY");
    AppHandle app = launcher_app(test_provision_settings());
    app->bootstrap = nullptr;
    ASSERT_TRUE(app->logs);
    run_launcher(app, [&] {
        ASSERT_TRUE(shell::post_to_ui([] { shell::menu_item_chosen(command_id_text(CommandId::OpenLogs)); }));
        ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }));
    });
    const std::string environment = "\n" + read_file(seen);
    EXPECT_TRUE(contains(environment, "\nno_proxy=corp.example\n")) << environment;
    EXPECT_FALSE(contains(environment, "\nNO_PROXY=")) << environment;
    // The launcher and its engine keep the loopback exception.
    EXPECT_EQ(os::env_raw("no_proxy"), "corp.example,127.0.0.1,localhost,::1");
}

}  // namespace
}  // namespace sp
