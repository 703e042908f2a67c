// The kept answer of the desktop-mode check: used only while nothing that
// could change the answer has changed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include "provision/help_record.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

struct HelpRecordCase {
    // A null change marks the control case, the only one in which the record must still answer.
    const char* what;
    // Changes the installation or the record after a "yes" was kept; the
    // record must then no longer answer.
    std::function<void(const fs::path& exe, const fs::path& entry, const fs::path& record)> change;
};

// The version entry in a package folder, as the launcher finds it.
std::optional<VersionEntry> entry_in(const fs::path& packages) {
    // Directory order is unspecified, so the first match is well defined only while the folder
    // holds a single version entry, as it does in each case below.
    for (const auto& item : fs::directory_iterator(packages))
        if (auto version = version_from_entry_name(text(item.path().filename())))
            return VersionEntry{item.path(), *version};
    return std::nullopt;
}

// Each case keeps an answer under a key made from the engine and its version entry, applies one
// change, then builds the key again from what is on disk and asks the record about it.
TEST(HelpRecord, AnswersOnlyForTheEngineItWasKeptFor) {
    const HelpRecordCase cases[] = {
        {"nothing changed (control)", nullptr},
        {"the executable rewritten in place, one byte longer",
         [](const fs::path& exe, const fs::path&, const fs::path&) {
             write_file(exe, read_file(exe) + "x");
         }},
        {"the executable replaced by a copy of the same size",
         [](const fs::path& exe, const fs::path&, const fs::path&) {
             // The copy has the same bytes and size, so comparing contents or size would not
             // notice it. It is made in the same folder so that the rename can replace the
             // executable in one step.
             fs::path copy = exe.parent_path() / "copy";
             fs::copy_file(exe, copy);
             fs::rename(copy, exe);
         }},
        {"the executable's modification time",
         [](const fs::path& exe, const fs::path&, const fs::path&) {
             // The time moves backwards, so a check that looked only for a newer executable would
             // miss this. A whole hour is also well beyond the resolution of coarse file system
             // clocks.
             fs::last_write_time(exe, fs::last_write_time(exe) - std::chrono::hours(1));
         }},
        {"the executable gone",
         [](const fs::path& exe, const fs::path&, const fs::path&) { fs::remove(exe); }},
        {"the version entry gone",
         [](const fs::path&, const fs::path& entry, const fs::path&) { fs::remove(entry); }},
        {"another version entry",
         [](const fs::path&, const fs::path& entry, const fs::path&) {
             // Both the path and the version read from it change, while the executable stays
             // untouched.
             fs::rename(entry, entry.parent_path() / "skeinpath-1.0.6.dist-info");
         }},
#ifndef _WIN32
        // The standard library cannot set a folder's times on Windows.
        {"the version entry's modification time",
         [](const fs::path&, const fs::path& entry, const fs::path&) {
             fs::last_write_time(entry, fs::last_write_time(entry) - std::chrono::hours(1));
         }},
#endif
        {"another launcher version",
         [](const fs::path&, const fs::path&, const fs::path& record) {
             std::string kept = read_file(record);
             // The record stores the launcher version behind its length, so a version of five
             // characters is found by searching for "launcher 5:". The characters right after that
             // are the ones replaced.
             const std::string version = "launcher " + std::to_string(std::string_view(SP_VERSION).size()) + ":";
             kept.replace(kept.find(version) + version.size(), std::string_view(SP_VERSION).size(), "0.0.0");
             write_file(record, kept);
         }},
        {"the record gone",
         [](const fs::path&, const fs::path&, const fs::path& record) { fs::remove(record); }},
        {"the record a folder",
         [](const fs::path&, const fs::path&, const fs::path& record) {
             fs::remove(record);
             fs::create_directory(record);
         }},
        {"the record a link to a matching copy",
         [](const fs::path&, const fs::path&, const fs::path& record) {
             // The link leads to the very bytes that were recorded, so only the fact that it is a
             // link can make the record refuse to answer.
             fs::path copy = record.parent_path() / "copy";
             fs::copy_file(record, copy);
             fs::remove(record);
             // The overload with an error code does not throw where links are not permitted, so
             // the case can go on.
             std::error_code no_links;
             fs::create_symlink(copy, record, no_links);
             if (no_links) fs::remove(copy);  // no links here: a missing record instead
         }},
        {"the record cut short",
         [](const fs::path&, const fs::path&, const fs::path& record) {
             std::string kept = read_file(record);
             // Just the last byte is dropped, so everything before it still matches and the loss
             // must be noticed at the very end.
             write_file(record, kept.substr(0, kept.size() - 1));
         }},
#ifndef _WIN32
        {"the record a FIFO",
         [](const fs::path&, const fs::path&, const fs::path& record) {
             // mkfifo fails on an existing path, so the record has to go first. An ordinary
             // blocking open for reading would then wait for a writer that never comes, and the
             // test would hang.
             fs::remove(record);
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
         }},
#endif
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps one change from leaking into the next.
        TempDir dir;
        const fs::path exe = dir.path / "bin" / test::exe("tandor");
        const fs::path entry = dir.path / "site-packages/skeinpath-1.0.5.dist-info";
        const fs::path record = dir.path / "help-check";
        fs::create_directories(exe.parent_path());
        fs::create_directories(entry);
        fs::copy_file(SP_STANDIN_ENGINE, exe);
        // As the launcher finds it, with the system's own separators.
        auto key = help_check_key(exe, entry_in(entry.parent_path()));
        // The key is dereferenced on the next line, so a missing one must stop the test here.
        ASSERT_TRUE(key) << c.what;
        record_help_check(record, *key);
        if (c.change) c.change(exe, entry, record);
        auto now = help_check_key(exe, entry_in(entry.parent_path()));
        // Having no key and having a record that does not match both count as no answer, so cases
        // that remove the executable or the entry may end either way.
        EXPECT_EQ(now && help_check_recorded(record, *now), c.change == nullptr) << c.what;
    }
}

}  // namespace
}  // namespace sp
