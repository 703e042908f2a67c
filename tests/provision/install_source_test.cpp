// The install source from the user's settings file, and what installers get.
#include <gtest/gtest.h>

#include <map>

#include "provision/install_source.hpp"

namespace sp {
namespace {

const MirrorSet DEFAULTS{"https://mirror.test/simple", "https://mirror.test/python", ""};

TEST(InstallSettings, TheFileChoosesTheSourceAndOnlyWebAddressesReplaceTheMirrors) {
    struct Case {
        const char* text;
        bool mirror;
        MirrorSet mirrors;
    };
    const Case cases[] = {
        {"", false, DEFAULTS},
        {"source = mirror\n", true, DEFAULTS},
        {"  source=mirror  \r\n", true, DEFAULTS},
        {"source = official\n", false, DEFAULTS},
        {"source = Mirror\n", false, DEFAULTS},
        {"# source = mirror\n; source = mirror\n", false, DEFAULTS},
        {"source = mirror\nsource = official\n", false, DEFAULTS},
        {"[install]\nsource = mirror\nmirror_index = https://pypi.example/simple/\n"
         "mirror_uv = https://gh.example\n",
         true, {"https://pypi.example/simple/", DEFAULTS.python_url, "https://gh.example"}},
        // Nothing but a plain web address ever reaches an installer.
        {"mirror_index = file:///etc/passwd\nmirror_python = https://a.test/x y\n"
         "mirror_uv = https://a.test/$(id)\\\nmirror_index = https://a.test/'q'\n",
         false, DEFAULTS},
        {"mirror_index = \xff\xfe\nsource = mirror", true, DEFAULTS},
    };
    for (const Case& c : cases) {
        InstallSource source = parse_install_settings(c.text, DEFAULTS);
        EXPECT_EQ(source.mirror, c.mirror) << c.text;
        EXPECT_EQ(source.mirrors.index_url, c.mirrors.index_url) << c.text;
        EXPECT_EQ(source.mirrors.python_url, c.mirrors.python_url) << c.text;
        EXPECT_EQ(source.mirrors.uv_base_url, c.mirrors.uv_base_url) << c.text;
    }
}

TEST(InstallSettings, SettingTheSourceKeepsTheRestOfTheFile) {
    const std::string new_file = with_install_source("", true);
    EXPECT_TRUE(new_file.starts_with("# ")) << new_file;
    EXPECT_TRUE(new_file.ends_with("\nsource = mirror\n")) << new_file;
    EXPECT_TRUE(parse_install_settings(new_file, DEFAULTS).mirror);

    EXPECT_EQ(with_install_source("# mine\nsource = official\nmirror_index = https://p.test/\n", true),
              "# mine\nsource = mirror\nmirror_index = https://p.test/\n");
    EXPECT_EQ(with_install_source("mirror_index = https://p.test/", false),
              "mirror_index = https://p.test/\nsource = official\n");
    EXPECT_EQ(with_install_source("source=mirror\r\nx = 1\nsource = mirror\n", false),
              "source = official\nx = 1\n");
}

TEST(InstallSettings, InstallersGetTheMirrorsUnlessTheUserNamedTheirOwn) {
    using Variables = std::vector<std::pair<std::string, std::string>>;
    auto env_of = [](std::map<std::string, std::string> vars) -> EnvLookup {
        return [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
    };
    const InstallSource mirror{true, {"https://m.test/simple", "https://m.test/python", "https://gh.m.test"}};
    EXPECT_EQ(install_source_variables(mirror, env_of({})),
              (Variables{{"UV_INDEX_URL", "https://m.test/simple"},
                         {"UV_PYTHON_INSTALL_MIRROR", "https://m.test/python"},
                         {"UV_INSTALLER_GITHUB_BASE_URL", "https://gh.m.test"}}));
    EXPECT_EQ(install_source_variables(mirror, env_of({{"UV_DEFAULT_INDEX", "https://corp.test/simple"},
                                                       {"UV_PYTHON_INSTALL_MIRROR", "https://corp.test/py"},
                                                       {"UV_DOWNLOAD_URL", "https://corp.test/uv"}})),
              Variables{});
    EXPECT_EQ(install_source_variables(mirror, env_of({{"UV_INDEX", "https://corp.test/simple"},
                                                       {"UV_INDEX_URL", ""}})),
              (Variables{{"UV_PYTHON_INSTALL_MIRROR", "https://m.test/python"},
                         {"UV_INSTALLER_GITHUB_BASE_URL", "https://gh.m.test"}}));
    EXPECT_EQ(install_source_variables({false, mirror.mirrors}, env_of({})), Variables{});
    EXPECT_EQ(install_source_variables({true, {"https://m.test/simple", "", ""}}, env_of({})),
              (Variables{{"UV_INDEX_URL", "https://m.test/simple"}}));
}

}  // namespace
}  // namespace sp
