// How a download is named and saved: never over a file that is there.
#include <gtest/gtest.h>

#include "platform/downloads.hpp"
#include "platform/os/text.hpp"
#include "test_support.hpp"

namespace sp::shell {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(Downloads, ASuggestedNameBecomesOneEverySystemTakes) {
    struct Case {
        std::string suggested, name;
    };
    for (const Case& c : std::vector<Case>{
             {"results.csv", "results.csv"},
             {"../../.bashrc", "bashrc"},
             {"C:\\Windows\\evil.dll", "evil.dll"},
             {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
             {"line\nbreak\t.txt", "line_break_.txt"},
             {"trailing. . ", "trailing"},
             {"...", "下载"},
             {"", "下载"},
             {"CON", "_CON"},
             {"nul.txt", "_nul.txt"},
             {"com1.log", "_com1.log"},
             {"COM10.log", "COM10.log"},
             {"报告 2026.xlsx", "报告 2026.xlsx"},
         })
        EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
    // A long name keeps its extension and is cut between characters.
    std::string suggested(150, 'a');
    for (int i = 0; i < 30; ++i) suggested += "字";
    const std::string long_name = download_file_name(suggested + ".csv");
    EXPECT_LE(long_name.size(), 200u);
    EXPECT_TRUE(long_name.ends_with("字.csv")) << long_name;
    EXPECT_TRUE(os::is_valid_utf8(long_name));
}

TEST(Downloads, TheNumberGoesBeforeTheExtension) {
    EXPECT_EQ(numbered_name("results.csv", 0), "results.csv");
    EXPECT_EQ(numbered_name("results.csv", 2), "results (2).csv");
    EXPECT_EQ(numbered_name("backup.tar.gz", 1), "backup (1).tar.gz");
    EXPECT_EQ(numbered_name("README", 1), "README (1)");
    EXPECT_EQ(numbered_name(".profile", 1), ".profile (1)");
}

// Three downloads of one name leave three files and the user's own file
// of that name as it was; one that finishes after a file of its name came
// takes the next name.
TEST(Downloads, NoDownloadEverReplacesAFile) {
    test::TempDir dir;
    const fs::path folder = dir.path / os::path_from_utf8("下载");
    fs::create_directories(folder);
    write_file(folder / "results.csv", "the user's own");
    std::vector<fs::path> saved;
    for (int i = 0; i < 3; ++i) {
        auto place = reserve_download(folder, "results.csv");
        ASSERT_TRUE(place) << place.error().text;
        EXPECT_TRUE(fs::exists(place->part));
        write_file(place->part, "download " + std::to_string(i));
        auto file = complete_download(*place);
        ASSERT_TRUE(file) << file.error().text;
        EXPECT_FALSE(fs::exists(place->part));
        saved.push_back(*file);
    }
    EXPECT_EQ(saved, (std::vector<fs::path>{folder / "results (1).csv", folder / "results (2).csv",
                                            folder / "results (3).csv"}));
    EXPECT_EQ(read_file(folder / "results.csv"), "the user's own");
    EXPECT_EQ(read_file(folder / "results (3).csv"), "download 2");

    // Two at once take two names; the name the first wanted is taken
    // before it finishes.
    auto first = reserve_download(folder, "report.pdf");
    auto second = reserve_download(folder, "report.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->file, second->file);
    write_file(first->file, "saved meanwhile");
    auto done = complete_download(*first);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, folder / "report (2).pdf");
    EXPECT_EQ(read_file(first->file), "saved meanwhile");

    // A missing folder is made.
    const fs::path new_folder = folder / os::path_from_utf8("新的");
    auto deeper = reserve_download(new_folder, "a.txt");
    ASSERT_TRUE(deeper) << deeper.error().text;
    EXPECT_EQ(deeper->file, new_folder / "a.txt");
}

}  // namespace
}  // namespace sp::shell
