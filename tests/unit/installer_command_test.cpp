// The command that fetches, checks and runs uv's installer.
#include <gtest/gtest.h>

#include "provision/install.hpp"

namespace sp {
namespace {

ProvisionSettings settings_with(std::string url, std::string digest) {
    ProvisionSettings settings;
    settings.uv_installer_url = std::move(url);
    settings.uv_installer_sha256 = std::move(digest);
    return settings;
}

TEST(UvInstallerCommand, PosixPassesValuesAsArgumentsNeverAsScriptText) {
    // The URL carries $(x), which a shell would run if it stood in the script text. After -c and
    // the script, "sh" becomes $0, the URL $1 and the digest $2, so the script meets them only as
    // data.
    auto command = uv_installer_command(os::POSIX, settings_with("https://h.test/uv/install.sh?a=$(x)", "ABCdef"));
    EXPECT_EQ(command.program, "sh");
    ASSERT_EQ(command.args.size(), 5u);
    EXPECT_EQ(command.args[0], "-c");
    EXPECT_EQ(command.args[2], "sh");
    EXPECT_EQ(command.args[3], "https://h.test/uv/install.sh?a=$(x)");
    // The digest is lowered from "ABCdef", so that its comparison need not allow for case.
    EXPECT_EQ(command.args[4], "abcdef");
    EXPECT_EQ(command.args[1].find("h.test"), std::string::npos);
}

TEST(UvInstallerCommand, PowerShellQuotesTheValuesItEmbeds) {
    auto command = uv_installer_command(os::WINDOWS, settings_with("https://h.test/uv/install.ps1?q='x'", "AB"));
    EXPECT_EQ(command.program, "powershell");
    ASSERT_EQ(command.args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(command.args.begin(), command.args.begin() + 4),
              (std::vector<std::string>{"-ExecutionPolicy", "ByPass", "-NoProfile", "-Command"}));
    const std::string& script = command.args[4];
    // Inside a single-quoted PowerShell string a quote is written twice, so q='x' must appear as
    // q=''x''.
    EXPECT_NE(script.find("$u='https://h.test/uv/install.ps1?q=''x''';"), std::string::npos) << script;
    EXPECT_NE(script.find("$h='ab';"), std::string::npos);
    // The two-digit digest "ab" still yields a command; its length and digits are checked when the
    // script runs. In .NET patterns \z matches only at the very end, while $ would also accept a
    // trailing line break.
    EXPECT_NE(script.find("if($h -cnotmatch '\\A[0-9a-f]{64}\\z')"), std::string::npos) << script;
    EXPECT_NE(script.find("if($d -cne $h){"), std::string::npos);
    EXPECT_EQ(script.find('\n'), std::string::npos) << "one line";
}

}  // namespace
}  // namespace sp
