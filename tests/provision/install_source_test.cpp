// The install source from the user's settings file, and what installers get.
#include <gtest/gtest.h>

#include <map>

#include "provision/install_source.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

// The uv address is empty, so a case whose mirror_uv is absent or refused has to come back with an
// empty uv_base_url. The other two differ in their path, so an index address put in the Python
// field would show.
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
    // An empty text becomes a new file with a comment heading first and the setting as its last
    // line. Parsing it again shows that the heading does not get in the way of the setting.
    const std::string new_file = with_setting("", "source", "mirror");
    EXPECT_TRUE(new_file.starts_with("# ")) << new_file;
    EXPECT_TRUE(new_file.ends_with("\nsource = mirror\n")) << new_file;
    EXPECT_TRUE(parse_install_settings(new_file, DEFAULTS).mirror);

    EXPECT_EQ(with_setting("# mine\nsource = official\nmirror_index = https://p.test/\n", "source", "mirror"),
              "# mine\nsource = mirror\nmirror_index = https://p.test/\n");
    // The last line has no line end, so one has to be added before the new setting; otherwise the
    // two would run together as one address.
    EXPECT_EQ(with_setting("mirror_index = https://p.test/", "source", "official"),
              "mirror_index = https://p.test/\nsource = official\n");
    // The first source line is rewritten where it stands and keeps its CR LF, and the later
    // duplicate is removed. Were it left, the file would still name the mirror after official was
    // chosen.
    EXPECT_EQ(with_setting("source=mirror\r\nx = 1\nsource = mirror\n", "source", "official"),
              "source = official\r\nx = 1\n");
}

// What a user's editor leaves, and a team's long file: every line but the
// source stays byte for byte, and a file saved with a byte order mark or
// CR LF is read and written as such.
TEST(InstallSettings, AUsersFileIsReadAsWrittenAndKeptByteForByte) {
    // The mark comes directly before the first key, so the parser has to step over it; otherwise
    // the key would not equal "source" and the first case would read as official.
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        bool mirror;
        std::string mirrored;  // the file once the mirrors are chosen
    };
    // The numbered lines grow past 70 KiB, and the last case puts them both before and after the
    // source. The setting then sits in the middle of more than 140 KiB, where reading or writing
    // only a first part would lose it or the lines below it.
    std::string notes;
    for (int i = 0; notes.size() < 70 * 1024; ++i) notes += "# 团队说明 " + std::to_string(i) + ":镜像与代理\n";
    // An appended line takes the line end the file already uses, CR LF in the second case. A
    // replaced line loses its own indentation and trailing blanks, while the blank line and the
    // section below it stay, and the last line is not given a line end.
    const Case cases[] = {
        {bom + "source = mirror\n", true, bom + "source = mirror\n"},
        {bom + "mirror_index = https://p.test/\r\n", false,
         bom + "mirror_index = https://p.test/\r\nsource = mirror\r\n"},
        {"# 注释\r\nsource = official\r\nmirror_uv = https://g.test\r\n", false,
         "# 注释\r\nsource = mirror\r\nmirror_uv = https://g.test\r\n"},
        {"; kept\n  source = official  \n\n[other]\nkey=value", false, "; kept\nsource = mirror\n\n[other]\nkey=value"},
        {"key=value", false, "key=value\nsource = mirror\n"},
        {notes + "source = official\n" + notes, false, notes + "source = mirror\n" + notes},
    };
    for (const Case& c : cases) {
        // The label is cut to 40 bytes because the largest case would otherwise fill the report.
        EXPECT_EQ(parse_install_settings(c.text, DEFAULTS).mirror, c.mirror) << c.text.substr(0, 40);
        const std::string mirrored = with_setting(c.text, "source", "mirror");
        EXPECT_EQ(mirrored, c.mirrored) << c.text.substr(0, 40);
        EXPECT_TRUE(parse_install_settings(mirrored, DEFAULTS).mirror) << c.text.substr(0, 40);
    }
}

// The file itself: written whole or not at all, and a file too large to be
// settings is left alone.
TEST(InstallSettings, SavingNeverLosesTheFile) {
    test::TempDir dir;
    // The test does not make the config folder, so the first save has to create it along with the
    // file.
    const std::filesystem::path file = dir.path / "config/settings.ini";
    EXPECT_EQ(save_setting(file, "source", "mirror"), SettingsSave::Saved);
    EXPECT_TRUE(load_install_source(file, DEFAULTS).mirror);
    // The comment mark and the source line bring this to 21 bytes over the limit.
    const std::string big = "# " + std::string(SETTINGS_FILE_LIMIT, 'x') + "\nsource = official\n";
    test::write_file(file, big);
    EXPECT_EQ(save_setting(file, "source", "mirror"), SettingsSave::TooLarge);
    EXPECT_EQ(test::read_file(file), big);
    EXPECT_FALSE(load_install_source(file, DEFAULTS).mirror);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(InstallSettings, InstallersGetTheMirrorsUnlessTheUserNamedTheirOwn) {
    using Variables = std::vector<std::pair<std::string, std::string>>;
    // The lookup holds its own copy of the map, so it stays valid after the argument is gone. An
    // absent name gives nullopt, which differs from a name set to an empty value.
    auto env_of = [](std::map<std::string, std::string> vars) -> EnvLookup {
        return [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
    };
    const InstallSource mirror{true, {"https://m.test/simple", "https://m.test/python", "https://gh.m.test"}};
    // The result is a vector, so the order of the variables is compared too.
    EXPECT_EQ(install_source_variables(mirror, env_of({})),
              (Variables{{"UV_INDEX_URL", "https://m.test/simple"},
                         {"UV_PYTHON_INSTALL_MIRROR", "https://m.test/python"},
                         {"UV_INSTALLER_GITHUB_BASE_URL", "https://gh.m.test"}}));
    // A user's variable can hold back a mirror of another name: UV_DEFAULT_INDEX stops
    // UV_INDEX_URL, and UV_DOWNLOAD_URL stops UV_INSTALLER_GITHUB_BASE_URL.
    EXPECT_EQ(install_source_variables(mirror, env_of({{"UV_DEFAULT_INDEX", "https://corp.test/simple"},
                                                       {"UV_PYTHON_INSTALL_MIRROR", "https://corp.test/py"},
                                                       {"UV_DOWNLOAD_URL", "https://corp.test/uv"}})),
              Variables{});
    // Each mirror is decided by itself: naming an index drops only the index address.
    EXPECT_EQ(install_source_variables(mirror, env_of({{"UV_INDEX", "https://corp.test/simple"},
                                                       {"UV_INDEX_URL", ""}})),
              (Variables{{"UV_PYTHON_INSTALL_MIRROR", "https://m.test/python"},
                         {"UV_INSTALLER_GITHUB_BASE_URL", "https://gh.m.test"}}));
    EXPECT_EQ(install_source_variables({false, mirror.mirrors}, env_of({})), Variables{});
    // An empty address gives no variable at all, rather than one set to nothing.
    EXPECT_EQ(install_source_variables({true, {"https://m.test/simple", "", ""}}, env_of({})),
              (Variables{{"UV_INDEX_URL", "https://m.test/simple"}}));
}

}  // namespace
}  // namespace sp
