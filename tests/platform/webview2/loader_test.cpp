// Where the web view runtime is found: each place the vendor's loader looks,
// filled with the stand-in runtime in turn, and which DLL gets loaded. No
// loader sits beside this program, so the lookup goes past it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "platform/os/text.hpp"
#include "platform/webview2/loader.hpp"
#include "platform/webview2/webview2.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The four channels run from most to least stable, the order in which the search tries them unless
// told to reverse it. Each string is the name of a registry key under ClientState or Clients. The
// numbers in the ReleaseChannels cases further down follow the same order, from 0 for Stable to 3
// for Canary.
const wchar_t* const STABLE = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t* const BETA = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const wchar_t* const DEV = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
const wchar_t* const CANARY = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

// Whether a registration is machine-wide or for the current user; registry_of turns it into a root
// key and view.
enum class Hive { Machine, User };

// One registration: a ClientState entry naming a version folder, or the
// older Clients entry with its version and location.
struct Entry {
    Hive hive;
    const wchar_t* channel;
    // Becomes the name of the runtime's folder in both layouts. In the ClientState layout that is
    // the one place it appears, while the Clients layout also has it as the value pv.
    std::string version;
    bool clients_layout = false;
};

// One row of the first lookup test: what is registered, and which runtime should come out.
struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool fixed_folder = false;     // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER set
    // Compared as a prefix of the place reported, so a row need not spell out the whole text.
    std::string expected_place;    // empty: nothing found
    // Counts the entries in the order the row lists them, which is not the order of the search.
    int expected_entry = -1;       // which entry's folder; -1 the fixed folder
    const wchar_t* least_stable_first = nullptr;  // the variable that asks for it, set to 1
};

// The root and the view travel together, because under HKEY_LOCAL_MACHINE the same path leads to
// different keys in the 32-bit and the 64-bit view.
struct Registry {
    HKEY root;
    REGSAM view;
    std::wstring key(const Entry& entry) const {
        return std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\") +
               (entry.clients_layout ? L"Clients\\" : L"ClientState\\") + entry.channel;
    }
};

Registry registry_of(Hive hive) {
    // Machine-wide entries live in the 32-bit view, where the updater writes.
    return hive == Hive::Machine ? Registry{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY} : Registry{HKEY_CURRENT_USER, 0};
}

// Creates the key with any missing parents and writes one string value. The size passed is in
// bytes and counts the terminating null, so L"1" takes 4. A failed ASSERT leaves this helper but
// not the test that called it. The machine-wide cases need write access to HKEY_LOCAL_MACHINE.
void set_text(const Registry& registry, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(registry.root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | registry.view, nullptr,
                                &handle, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
}

// Everything the cases register, however a case ends: the prefix is shared.
void clear_registrations() {
    // Both machine views are cleared, though the cases write to the 32-bit one, so that nothing
    // left in the other can be found by the search.
    const std::pair<HKEY, REGSAM> places[] = {
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
    for (auto [root, view] : places) {
        HKEY software = nullptr;
        // RegDeleteTreeW removes a named subkey with all below it, so the parent is what gets
        // opened. A root that cannot be opened is passed over and the rest are still cleared.
        if (::RegOpenKeyExW(root, L"SOFTWARE\\Microsoft", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS)
            continue;
        ::RegDeleteTreeW(software, L"EdgeUpdate");
        ::RegCloseKey(software);
    }
    unset_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
}

// Clears on the way in, for what an interrupted run left behind, and on the way out, which the
// destructor does even when an ASSERT returns early or a row ends with continue.
struct Cleared {
    Cleared() { clear_registrations(); }
    ~Cleared() { clear_registrations(); }
};

// A runtime folder holding the stand-in as the runtime's DLL.
fs::path place_runtime(const fs::path& folder) {
    const fs::path dll = folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    fs::create_directories(dll.parent_path());
    // copy_file throws when the target exists, so each runtime needs a folder of its own. Separate
    // copies also let the path of the loaded module tell which registration was followed.
    fs::copy_file(SP_STANDIN_RUNTIME, dll);
    return dll;
}

// The file a module was loaded from; a null module means this program itself. The buffer starts
// zeroed, so a failed call gives an empty string.
std::wstring module_file(HMODULE module) {
    wchar_t path[1024] = {};
    ::GetModuleFileNameW(module, path, 1024);
    return path;
}

TEST(RuntimeLookup, FindsTheRuntimeWhereTheVendorsLoaderDoesInItsOrder) {
    const Case cases[] = {
        {"nothing registered", {}, false, "", -1},
        {"the fixed-version folder", {}, true, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", -1},
        {"the fixed-version folder before the registry", {{Hive::Machine, STABLE, "120.0.2210.91"}}, true,
         "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", -1},
        {"machine-wide Stable", {{Hive::Machine, STABLE, "120.0.2210.91"}}, false,
         "HKLM ClientState Stable 120.0.2210.91", 0},
        {"machine-wide Beta", {{Hive::Machine, BETA, "121.0.2277.4"}}, false, "HKLM ClientState Beta 121.0.2277.4", 0},
        {"machine-wide Dev", {{Hive::Machine, DEV, "122.0.2300.1"}}, false, "HKLM ClientState Dev 122.0.2300.1", 0},
        {"machine-wide Canary", {{Hive::Machine, CANARY, "123.0.2310.0"}}, false,
         "HKLM ClientState Canary 123.0.2310.0", 0},
        {"this user's Stable", {{Hive::User, STABLE, "119.0.2151.97"}}, false, "HKCU ClientState Stable 119.0.2151.97", 0},
        {"this user's Canary", {{Hive::User, CANARY, "123.0.2310.0"}}, false, "HKCU ClientState Canary 123.0.2310.0", 0},
        {"machine-wide before this user's in one channel",
         {{Hive::User, STABLE, "119.0.2151.97"}, {Hive::Machine, STABLE, "120.0.2210.91"}}, false,
         "HKLM ClientState Stable 120.0.2210.91", 1},
        {"a more stable channel before a machine-wide one",
         {{Hive::Machine, CANARY, "123.0.2310.0"}, {Hive::User, STABLE, "119.0.2151.97"}}, false,
         "HKCU ClientState Stable 119.0.2151.97", 1},
        {"a version too old is passed over",
         {{Hive::Machine, STABLE, "85.0.564.70"}, {Hive::User, BETA, "121.0.2277.4"}}, false,
         "HKCU ClientState Beta 121.0.2277.4", 1},
        {"0.0.0.0 is passed over", {{Hive::Machine, STABLE, "0.0.0.0"}}, false, "", -1},
        {"a version that is not one is passed over", {{Hive::Machine, STABLE, "latest"}}, false, "", -1},
        {"the older Clients layout last", {{Hive::User, STABLE, "118.0.2088.76", true}}, false,
         "HKCU Clients 118.0.2088.76", 0},
        {"the least stable first when a tester asks",
         {{Hive::Machine, STABLE, "120.0.2210.91"}, {Hive::User, CANARY, "123.0.2310.0"}}, false,
         "HKCU ClientState Canary 123.0.2310.0", 1, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"},
        {"the least stable first under the newer variable",
         {{Hive::Machine, STABLE, "120.0.2210.91"}, {Hive::User, DEV, "122.0.2300.1"}}, false,
         "HKCU ClientState Dev 122.0.2300.1", 1, L"WEBVIEW2_CHANNEL_SEARCH_KIND"},
        {"ClientState before the older layout",
         {{Hive::Machine, STABLE, "118.0.2088.76", true}, {Hive::User, DEV, "122.0.2300.1"}}, false,
         "HKCU ClientState Dev 122.0.2300.1", 1},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedEnv env;
        Cleared cleared;
        const fs::path root = env.root.path / ("case " + std::to_string(row++));
        std::vector<fs::path> dlls;
        for (const Entry& entry : c.entries) {
            const Registry registry = registry_of(entry.hive);
            // dlls.size() is the index this entry is about to get, so the folder's number, the
            // place in dlls and expected_entry agree.
            const fs::path application = root / ("entry " + std::to_string(dlls.size()));
            const fs::path folder = application / os::path_from_utf8(entry.version);
            dlls.push_back(place_runtime(folder));
            if (entry.clients_layout) {
                set_text(registry, registry.key(entry), L"pv", os::wide(entry.version));
                // The older layout names the folder above the version and leaves the version to
                // pv, so the search has to join the two. The newer one below stores the whole
                // path, version included.
                set_text(registry, registry.key(entry), L"location", application.wstring());
            } else {
                set_text(registry, registry.key(entry), L"EBWebView", folder.wstring());
            }
        }
        if (c.least_stable_first) ::SetEnvironmentVariableW(c.least_stable_first, L"1");
        fs::path fixed_dll;
        if (c.fixed_folder) {
            fixed_dll = place_runtime(root / "fixed");
            set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", text(root / "fixed"));
        }

        std::optional<webview2::Runtime> found = webview2::find_runtime().runtime;
        if (c.expected_place.empty()) {
            // The message is evaluated only when the check fails, that is when found holds a
            // value, so reading place from it is valid.
            EXPECT_FALSE(found) << found->place;
            continue;
        }
        ASSERT_TRUE(found);
        const fs::path expected = c.expected_entry < 0 ? fixed_dll : dlls.at(c.expected_entry);
        EXPECT_TRUE(found->place.starts_with(c.expected_place)) << found->place;
        EXPECT_FALSE(found->loader);
        // The kind is 1 for a folder that was named outright and 0 for a runtime found through its
        // registration.
        EXPECT_EQ(found->kind, c.fixed_folder ? 1 : 0);
        // find_runtime returns the DLL loaded, and the test has to free it. Windows will not
        // delete the file of a loaded DLL, so this has to happen before the case's folder is
        // removed.
        EXPECT_TRUE(same_path(os::narrow(module_file(found->module)), expected)) << os::narrow(module_file(found->module));
        ::FreeLibrary(found->module);
    }
}

// A runtime file that is there and does not load is named with the system's
// reason, unless another runtime loads; one deep in a folder tree (a path
// past MAX_PATH) loads like any other.
TEST(RuntimeLookup, ARuntimeThatWillNotLoadIsNamedAndADeepOneLoads) {
    IsolatedEnv env;
    Cleared cleared;
    const fs::path broken = env.root.path / "broken";
    const fs::path broken_dll = broken / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    fs::create_directories(broken_dll.parent_path());
    // A text file under the DLL's name passes any check that the file exists and fails when it is
    // loaded.
    write_file(broken_dll, "not a program");
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", text(broken));
    webview2::RuntimeSearch search = webview2::find_runtime();
    EXPECT_FALSE(search.runtime);
    ASSERT_TRUE(search.load_failure);
    EXPECT_TRUE(search.load_failure->starts_with(text(broken_dll) + "(")) << *search.load_failure;
    // The path and a pair of brackets come to size + 2, so a longer text means there is a reason
    // between them.
    EXPECT_GT(search.load_failure->size(), text(broken_dll).size() + 2);

    // Another runtime that loads is taken, and nothing is said of the broken one.
    const Registry machine = registry_of(Hive::Machine);
    // The variable still points at the broken folder, so the search has to get past it to reach
    // this registration.
    const fs::path installed = env.root.path / "installed" / "120.0.2210.91";
    place_runtime(installed);
    set_text(machine, machine.key({Hive::Machine, STABLE, ""}), L"EBWebView", installed.wstring());
    search = webview2::find_runtime();
    ASSERT_TRUE(search.runtime);
    EXPECT_FALSE(search.load_failure);
    ::FreeLibrary(search.runtime->module);

    // MAX_PATH is 260, so the loop adds folders until the path has at least 280 characters, before
    // the DLL's own subfolders. The Chinese name also checks that such a path survives the trip
    // through the environment variable.
    fs::path deep = env.root.path;
    while (deep.wstring().size() < MAX_PATH + 20) deep /= "一个很深的文件夹 folder";
    place_runtime(deep);
    set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", text(deep));
    search = webview2::find_runtime();
    ASSERT_TRUE(search.runtime) << search.load_failure.value_or("none found");
    // The runtime registered above is still there and would give kind 0, so 1 shows that the deep
    // folder itself was loaded.
    EXPECT_EQ(search.runtime->kind, 1);
    ::FreeLibrary(search.runtime->module);
}

// The loader's settings: a variable, or a policy value named after the
// program, its AppUserModelID or "*", machine-wide or per user.
struct Setting {
    enum Where { Variable, MachinePolicy, UserPolicy } where;
    const wchar_t* name;  // the variable, or the policy (its key)
    std::wstring value_name;  // a policy's value name; empty: this program's file name
    std::wstring value;   // "<fixed>" and "<relative>" stand for the case's fixed-version folder
};

const wchar_t* const VARIABLES[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_RELEASE_CHANNELS",
                                    L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};

// Removes the policies under both roots and the loader's variables; a null value deletes a
// variable. No view is given, since Windows shares the Policies key between the 32-bit and 64-bit
// views.
void clear_policies() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY policies = nullptr;
        if (::RegOpenKeyExW(root, L"Software\\Policies\\Microsoft", 0, KEY_ALL_ACCESS, &policies) != ERROR_SUCCESS)
            continue;
        ::RegDeleteTreeW(policies, L"Edge");
        ::RegCloseKey(policies);
    }
    for (const wchar_t* variable : VARIABLES) ::SetEnvironmentVariableW(variable, nullptr);
}

struct PoliciesCleared {
    PoliciesCleared() { clear_policies(); }
    ~PoliciesCleared() { clear_policies(); }
};

std::wstring program_name() {
    std::wstring file = module_file(nullptr);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // kept.
    return file.substr(file.find_last_of(L"\\/") + 1);
}

TEST(RuntimeLookup, TheLoadersVariablesAndPoliciesSteerTheSearch) {
    using S = Setting;
    struct PolicyCase {
        const char* name;
        std::vector<Setting> settings;
        std::vector<Entry> entries;  // Stable, Beta and Canary for this user unless given
        std::string expected_place;  // empty: nothing found
    };
    // The usual set of registrations. A row has to name it to get it; one with {} registers
    // nothing.
    const std::vector<Entry> three = {
        {Hive::User, STABLE, "120.0.2210.91"}, {Hive::User, BETA, "121.0.2277.4"}, {Hive::User, CANARY, "123.0.2310.0"}};
    // With "1, 3" Beta comes before Canary and Stable is left out. With "0,1" and the order
    // reversed, Beta comes before Stable while Canary stays barred. In "x,3" the x counts as 0, so
    // Stable is found. With "2" alone neither the older Stable entry nor Beta will do.
    const PolicyCase cases[] = {
        {"a fixed-version folder by machine policy for every program",
         {{S::MachinePolicy, L"BrowserExecutableFolder", L"*", L"<fixed>"}}, {}, "HKLM policy BrowserExecutableFolder"},
        {"a fixed-version folder by user policy for this program",
         {{S::UserPolicy, L"BrowserExecutableFolder", L"", L"<fixed>"}}, three, "HKCU policy BrowserExecutableFolder"},
        {"a policy for another program is not ours",
         {{S::MachinePolicy, L"BrowserExecutableFolder", L"other.exe", L"<fixed>"}}, three, "HKCU ClientState Stable"},
        {"machine policy before user policy",
         {{S::UserPolicy, L"ReleaseChannels", L"*", L"1"}, {S::MachinePolicy, L"ReleaseChannels", L"*", L"3"}}, three,
         "HKCU ClientState Canary"},
        {"the variable before any policy",
         {{S::Variable, L"WEBVIEW2_RELEASE_CHANNELS", L"", L"1"}, {S::MachinePolicy, L"ReleaseChannels", L"*", L"3"}},
         three, "HKCU ClientState Beta"},
        {"a relative folder lies beside the program",
         {{S::Variable, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"", L"<relative>"}}, three,
         "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"},
        {"only the channels allowed", {{S::MachinePolicy, L"ReleaseChannels", L"*", L"1, 3"}}, three,
         "HKCU ClientState Beta"},
        {"the allowed channels least stable first",
         {{S::MachinePolicy, L"ReleaseChannels", L"*", L"0,1"}, {S::UserPolicy, L"ChannelSearchKind", L"*", L"1"}},
         three, "HKCU ClientState Beta"},
        {"an entry that is no channel counts as Stable", {{S::Variable, L"WEBVIEW2_RELEASE_CHANNELS", L"", L"x,3"}},
         {{Hive::User, STABLE, "120.0.2210.91"}, {Hive::User, BETA, "121.0.2277.4"}}, "HKCU ClientState Stable"},
        {"no allowed channel installed", {{S::Variable, L"WEBVIEW2_RELEASE_CHANNELS", L"", L"2"}},
         {{Hive::User, STABLE, "118.0.2088.76", true}, {Hive::User, BETA, "121.0.2277.4"}}, ""},
        {"the older policy for the reverse order",
         {{S::UserPolicy, L"ReleaseChannelPreference", L"", L"1"}}, three, "HKCU ClientState Canary"},
    };
    const fs::path program{module_file(nullptr)};
    // A relative folder is resolved against the program's own directory, so this runtime has to
    // lie there and not under the case's temporary root.
    const fs::path beside = program.parent_path() / "sp-relative-runtime";
    int row = 0;
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedEnv env;
        Cleared cleared;
        PoliciesCleared policies;
        const fs::path root = env.root.path / ("policy case " + std::to_string(row++));
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& entry = c.entries[i];
            const Registry registry = registry_of(entry.hive);
            const fs::path application = root / ("entry " + std::to_string(i));
            const fs::path folder = application / os::path_from_utf8(entry.version);
            place_runtime(folder);
            if (entry.clients_layout) {
                set_text(registry, registry.key(entry), L"pv", os::wide(entry.version));
                set_text(registry, registry.key(entry), L"location", application.wstring());
            } else {
                set_text(registry, registry.key(entry), L"EBWebView", folder.wstring());
            }
        }
        fs::path fixed_dll;
        for (const Setting& setting : c.settings) {
            std::wstring value = setting.value;
            if (value == L"<fixed>") {
                fixed_dll = place_runtime(root / "fixed");
                value = (root / "fixed").wstring();
            } else if (value == L"<relative>") {
                // This folder outlives a run that stopped early, and copy_file would throw on the
                // DLL left in it.
                fs::remove_all(beside);
                fixed_dll = place_runtime(beside);
                value = L"sp-relative-runtime";
            }
            if (setting.where == Setting::Variable) {
                ::SetEnvironmentVariableW(setting.name, value.c_str());
                continue;
            }
            const Registry registry{setting.where == Setting::MachinePolicy ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, 0};
            // The policy's name is a key, and the program it applies to is the name of a value in
            // that key. An empty value_name stands for this program's file name.
            set_text(registry, std::wstring(L"Software\\Policies\\Microsoft\\Edge\\WebView2\\") + setting.name,
                     (setting.value_name.empty() ? program_name() : setting.value_name).c_str(), value);
        }
        std::optional<webview2::Runtime> found = webview2::find_runtime().runtime;
        if (c.expected_place.empty()) {
            EXPECT_FALSE(found) << found->place;
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->place.starts_with(c.expected_place)) << found->place;
        // A place without ClientState came from a named folder, so the module must be the copy in
        // fixed_dll. For registered runtimes the channel in the expected place is check enough.
        if (found->place.find("ClientState") == std::string::npos) {
            EXPECT_EQ(found->kind, 1);
            EXPECT_TRUE(same_path(os::narrow(module_file(found->module)), fixed_dll))
                << os::narrow(module_file(found->module));
        }
        ::FreeLibrary(found->module);
    }
    fs::remove_all(beside);
}

TEST(RuntimeLookup, UsableVersionsAreWholeAndRecentEnough) {
    for (const wchar_t* version : {L"86.0.616.0", L"120.0.2210.91", L"1000.0.0.0"})
        EXPECT_TRUE(webview2::usable_version(version)) << os::narrow(version);
    for (const wchar_t* version : {L"0.0.0.0", L"86.0.615.99", L"85.9999.0.0", L"120.0.2210", L"120.0.2210.91.1",
                                   L"120..2210.91", L"120.0.2210.x", L"", L"9999999999.0.0.0"})
        EXPECT_FALSE(webview2::usable_version(version)) << os::narrow(version);
}

}  // namespace
}  // namespace sp
