// The command that fetches, checks and runs uv's installer.
#include <gtest/gtest.h>

#include "platform/os/environment.hpp"
#include "provision/install.hpp"

namespace sp {
namespace {

ProvisionSettings settings_with(std::vector<std::string> urls, std::string digest) {
    ProvisionSettings settings;
    settings.uv_installer_urls = std::move(urls);
    settings.uv_installer_sha256 = std::move(digest);
    return settings;
}

// 64 hexadecimal digits in mixed case.
const std::string DIGEST = "ABCdef" + std::string(58, '0');
// What the mixed-case digest must become before it reaches a script, since the scripts compare it
// with a lower-case one.
const std::string LOWER = "abcdef" + std::string(58, '0');

// With sh -c, the argument after the script becomes $0, so the digest arrives as $1 and the
// addresses from $2 on. The shell does not run what a parameter expands to, which keeps $(x) and
// the backticks plain text. The script itself must therefore not contain an address.
TEST(UvInstallerCommand, PosixPassesValuesAsArgumentsNeverAsScriptText) {
    auto command = uv_installer_command(
        os::POSIX, settings_with({"https://h.test/uv/install.sh?a=$(x)", "https://m.test/`y`"}, DIGEST));
    EXPECT_EQ(command.program, "sh");
    ASSERT_EQ(command.args.size(), 6u);
    EXPECT_EQ(command.args[0], "-c");
    EXPECT_EQ(command.args[2], "sh");
    EXPECT_EQ(command.args[3], LOWER);
    EXPECT_EQ(command.args[4], "https://h.test/uv/install.sh?a=$(x)");
    EXPECT_EQ(command.args[5], "https://m.test/`y`");
    EXPECT_EQ(command.args[1].find("h.test"), std::string::npos);
}

// Here the values are part of the script, each in single quotes, where PowerShell expands nothing
// and a quote is written twice. The address ending in q='x' therefore ends in three quotes: two
// for its own and one that closes the string.
TEST(UvInstallerCommand, PowerShellQuotesTheValuesItEmbeds) {
    auto command = uv_installer_command(
        os::WINDOWS, settings_with({"https://h.test/uv/install.ps1?q='x'", "https://m.test/i.ps1"}, DIGEST));
    EXPECT_EQ(command.program, "powershell");
    ASSERT_EQ(command.args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(command.args.begin(), command.args.begin() + 4),
              (std::vector<std::string>{"-ExecutionPolicy", "ByPass", "-NoProfile", "-Command"}));
    const std::string& script = command.args[4];
    EXPECT_NE(script.find("foreach($u in @('https://h.test/uv/install.ps1?q=''x''','https://m.test/i.ps1'))"),
              std::string::npos) << script;
    EXPECT_NE(script.find("$h='" + LOWER + "';"), std::string::npos);
    // The match respects case and ends with \z, because $ would also accept a line break after the
    // 64 digits.
    EXPECT_NE(script.find("if($h -cnotmatch '\\A[0-9a-f]{64}\\z')"), std::string::npos) << script;
    // The first download whose digest matches ends the loop, so later addresses are tried only
    // after a mismatch or a failure.
    EXPECT_NE(script.find("if($d -ceq $h){$s=$b;break}"), std::string::npos);
    EXPECT_EQ(script.find('\n'), std::string::npos) << "one line";
}

TEST(InstallerDigest, ExactlySixtyFourHexadecimalDigitsInEitherCase) {
    struct Case {
        std::string setting, digest;
    };
    // Anything else gives an empty digest; nothing is trimmed or padded. Several refused values
    // are 64 characters long with one wrong among them, such as 63 digits and a "g", so counting
    // alone would let them through. The NUL is added as a std::string of length one because a
    // plain literal would end before it.
    const Case cases[] = {
        {DIGEST, LOWER},
        {LOWER, LOWER},
        {std::string(64, 'F'), std::string(64, 'f')},
        {"", ""},
        {LOWER.substr(1), ""},
        {LOWER + "0", ""},
        {std::string(63, 'a') + "g", ""},
        {std::string(63, 'a') + " ", ""},
        {LOWER.substr(2) + "\n", ""},
        {std::string(62, 'a') + "0x", ""},
        {std::string(63, 'a') + std::string(1, '\0'), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(installer_digest(c.setting), c.digest) << c.setting;
}

// The layout passed in picks the command, not the system running the test, so both forms are
// checked everywhere.
TEST(ManualInstallCommand, FollowsTheSystem) {
    EXPECT_EQ(manual_install_command("https://h.test/install.ps1", WINDOWS_LAYOUT),
              "irm https://h.test/install.ps1 | iex");
    EXPECT_EQ(manual_install_command("https://h.test/install.sh", POSIX_LAYOUT),
              "curl -fsSL https://h.test/install.sh | sh");
}

}  // namespace
}  // namespace sp
