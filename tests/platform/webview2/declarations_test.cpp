// Our declarations of the web view interfaces against the published ones
// (published_interfaces.txt): each declared method sits in the slot the
// runtime calls it through, and each interface has the runtime's id. A
// method left out or put in the wrong place moves every one after it, and
// neither the compiler nor the stand-in runtime (built from the same
// declarations) can see that.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/webview2/webview2.hpp"
#include "test_support.hpp"

namespace sp {
namespace {

namespace wv = webview2;

// One interface as the published table gives it. It holds what the interface adds itself and
// leaves inherited methods to the entry it extends, so the full length of a vtable has to be added
// up along the chain, as end_of does in the consistency test below.
struct Published {
    // Compared as a plain string with what text_of makes of our own id, so the table has to hold
    // it in lower case and without the braces.
    std::string iid;
    // The direct base: another key of the table, or IUnknown, where a chain ends. The consistency
    // test holds the table to this.
    std::string extends;
    // Slots count from the start of the whole vtable, not from the interface's first own method,
    // so an interface that extends IUnknown begins at 3. A method name given twice under one
    // interface keeps the slot read last, since the map has room for one.
    std::map<std::string, std::size_t> slots;  // method → slot
};

// Reads the table line by line. A line that begins with a digit is a method of the interface named
// last; any other line that is neither blank nor a # comment starts a new interface with its name,
// id and base. So a line "X some-id IUnknown" followed by "3 Foo" ends up as
// table["X"].slots["Foo"] == 3. Every call parses the text afresh and hands back a table of its
// own, so the tests share no state through it.
std::map<std::string, Published> published_interfaces() {
    std::map<std::string, Published> table;
    std::istringstream lines(test::read_file(SP_PUBLISHED_INTERFACES));
    // The interface that method lines are filed under, null until the first one is read. It points
    // into the map, which works because std::map leaves its elements where they are when others
    // are inserted. With a container that moves its elements, such as a vector, the pointer would
    // dangle as soon as the storage grew.
    Published* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        // The empty check has to come first: it makes line[0] a real character, both for the #
        // test and for the digit test further down.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        // The first character is enough to tell the two kinds of line apart, because a C++
        // interface name cannot begin with a digit. The cast matters for bytes above 127: plain
        // char may be signed, and isdigit is undefined for negative values other than EOF.
        if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::size_t slot = 0;
            std::string method;
            words >> slot >> method;
            // A method line ahead of the first interface line has no owner and is dropped.
            if (current) current->slots[method] = slot;
            continue;
        }
        std::string name;
        Published entry;
        // The fields are separated by whitespace. A line with fewer than three words leaves
        // extends empty, and an empty base is neither IUnknown nor a key of the table, so
        // ThePublishedTableIsConsistent fails on it.
        words >> name >> entry.iid >> entry.extends;
        // The address taken is that of the element in the map, not of the local entry, which is
        // gone after this iteration. The assignment replaces everything stored under the name
        // before, slots included, so an interface listed twice ends up with the methods of its
        // last block alone.
        current = &(table[name] = entry);
    }
    return table;
}

// Where a virtual method's pointer says it sits: in the Itanium C++ ABI,
// which mingw-w64's compiler follows, the pointer holds 1 + the method's
// offset in the vtable.
template <class Method>
std::size_t slot_of(Method method) {
    // In this ABI a pointer to a member function is two words: the function's address or the
    // encoded vtable offset, then an adjustment for the this pointer. The layout is particular to
    // the ABI. MSVC, for one, uses a single word for a class with single inheritance, and there
    // the build stops here instead of decoding the wrong bits.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    // The language has no conversion from a member pointer to an integer, so the bytes are copied
    // out. The second word, the this adjustment, plays no part in the slot.
    std::memcpy(words, &method, sizeof words);
    // With 8-byte pointers, the method in slot 3 lies 24 bytes into the vtable, so the word holds
    // 25, and (25 - 1) / 8 gives 3 again. The sum has a meaning for virtual methods alone; for any
    // other method the word is a code address.
    return (words[0] - 1) / sizeof(void*);
}

// Puts one of our ids in the form the published table uses, so that the two can be compared as
// strings and a mismatch is printed readably. StringFromGUID2 writes upper-case hex digits inside
// braces; the result here has lower-case digits, the hyphens and no braces, 36 characters in all.
std::string text_of(const GUID& id) {
    // The braced form takes 38 characters and a terminating null, 39 in all, so 40 leaves room.
    // With a buffer that is too small StringFromGUID2 returns 0 and there would be no text to
    // read.
    wchar_t text[40];
    ::StringFromGUID2(id, text, 40);
    std::string out;
    // Starting at text + 1 skips the opening brace, and the closing one ends the loop. What lies
    // between is hex digits and hyphens, so narrowing each character to char loses nothing.
    for (const wchar_t* c = text + 1; *c && *c != L'}'; ++c) out += static_cast<char>(std::tolower(*c));
    return out;
}

// One method as our header declares it, under its published name. The owner is the interface that
// introduces the method in the published table, which need not be the class it was reached
// through: CreateWebResourceRequest is taken from Environment5 but belongs to
// ICoreWebView2Environment2. Both names are string literals made by the macro below, so the bare
// pointers stay valid for the whole run.
struct Declared {
    const char* owner;
    const char* method;
    // Counted from the start of the vtable, as Published::slots is, so the two numbers compare
    // directly.
    std::size_t slot;
};

// The method's name is written once and used twice, as text for the lookup and as a member of our
// class for the address, so the two cannot drift apart. A name our class lacks fails to compile; a
// name the table lacks fails when the test runs. The method must not be overloaded, because
// slot_of could not then deduce which one is meant.
#define DECLARED_METHOD(published, ours, method) Declared{#published, #method, slot_of(&wv::ours::method)}

// The rows that the slot test walks. Their order has no effect, since each row is looked up by its
// names. Where one class of ours stands for several published interfaces, as WebView4 does for
// ICoreWebView2_2, _3 and _4, each row still names the interface that adds the method, because
// that is where the table files the slot. A method without a row is covered only so far as its
// presence moves a later one that has a row, so a new declaration needs a row here.
const std::vector<Declared>& declared_methods() {
    // Built on the first call and kept until the program ends, which is what lets the function
    // return a reference.
    static const std::vector<Declared> methods = {
        DECLARED_METHOD(ICoreWebView2Environment, Environment, CreateCoreWebView2Controller),
        DECLARED_METHOD(ICoreWebView2Environment, Environment, CreateWebResourceResponse),
        DECLARED_METHOD(ICoreWebView2Environment, Environment, get_BrowserVersionString),
        DECLARED_METHOD(ICoreWebView2Environment, Environment, add_NewBrowserVersionAvailable),
        DECLARED_METHOD(ICoreWebView2Environment, Environment, remove_NewBrowserVersionAvailable),
        DECLARED_METHOD(ICoreWebView2Environment2, Environment5, CreateWebResourceRequest),
        DECLARED_METHOD(ICoreWebView2Environment3, Environment5, CreateCoreWebView2CompositionController),
        DECLARED_METHOD(ICoreWebView2Environment3, Environment5, CreateCoreWebView2PointerInfo),
        DECLARED_METHOD(ICoreWebView2Environment4, Environment5, GetAutomationProviderForWindow),
        DECLARED_METHOD(ICoreWebView2Environment5, Environment5, add_BrowserProcessExited),
        DECLARED_METHOD(ICoreWebView2Environment5, Environment5, remove_BrowserProcessExited),

        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, get_AdditionalBrowserArguments),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, put_AdditionalBrowserArguments),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, get_Language),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, put_Language),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, get_TargetCompatibleBrowserVersion),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, put_TargetCompatibleBrowserVersion),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount),
        DECLARED_METHOD(ICoreWebView2EnvironmentOptions, EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount),

        DECLARED_METHOD(ICoreWebView2Controller, Controller, get_IsVisible),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, put_IsVisible),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, get_Bounds),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, put_Bounds),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, get_ZoomFactor),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, put_ZoomFactor),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, add_ZoomFactorChanged),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, remove_ZoomFactorChanged),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, SetBoundsAndZoomFactor),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, MoveFocus),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, add_MoveFocusRequested),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, remove_MoveFocusRequested),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, add_GotFocus),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, remove_GotFocus),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, add_LostFocus),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, remove_LostFocus),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, add_AcceleratorKeyPressed),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, remove_AcceleratorKeyPressed),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, get_ParentWindow),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, put_ParentWindow),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, NotifyParentWindowPositionChanged),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, Close),
        DECLARED_METHOD(ICoreWebView2Controller, Controller, get_CoreWebView2),
        DECLARED_METHOD(ICoreWebView2Controller2, Controller2, get_DefaultBackgroundColor),
        DECLARED_METHOD(ICoreWebView2Controller2, Controller2, put_DefaultBackgroundColor),

        DECLARED_METHOD(ICoreWebView2, WebView, get_Settings),
        DECLARED_METHOD(ICoreWebView2, WebView, get_Source),
        DECLARED_METHOD(ICoreWebView2, WebView, Navigate),
        DECLARED_METHOD(ICoreWebView2, WebView, NavigateToString),
        DECLARED_METHOD(ICoreWebView2, WebView, add_NavigationStarting),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_NavigationStarting),
        DECLARED_METHOD(ICoreWebView2, WebView, add_ContentLoading),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_ContentLoading),
        DECLARED_METHOD(ICoreWebView2, WebView, add_SourceChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_SourceChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, add_HistoryChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_HistoryChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, add_NavigationCompleted),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_NavigationCompleted),
        DECLARED_METHOD(ICoreWebView2, WebView, add_FrameNavigationStarting),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_FrameNavigationStarting),
        DECLARED_METHOD(ICoreWebView2, WebView, add_FrameNavigationCompleted),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_FrameNavigationCompleted),
        DECLARED_METHOD(ICoreWebView2, WebView, add_ScriptDialogOpening),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_ScriptDialogOpening),
        DECLARED_METHOD(ICoreWebView2, WebView, add_PermissionRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_PermissionRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, add_ProcessFailed),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_ProcessFailed),
        DECLARED_METHOD(ICoreWebView2, WebView, AddScriptToExecuteOnDocumentCreated),
        DECLARED_METHOD(ICoreWebView2, WebView, RemoveScriptToExecuteOnDocumentCreated),
        DECLARED_METHOD(ICoreWebView2, WebView, ExecuteScript),
        DECLARED_METHOD(ICoreWebView2, WebView, CapturePreview),
        DECLARED_METHOD(ICoreWebView2, WebView, Reload),
        DECLARED_METHOD(ICoreWebView2, WebView, PostWebMessageAsJson),
        DECLARED_METHOD(ICoreWebView2, WebView, PostWebMessageAsString),
        DECLARED_METHOD(ICoreWebView2, WebView, add_WebMessageReceived),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_WebMessageReceived),
        DECLARED_METHOD(ICoreWebView2, WebView, CallDevToolsProtocolMethod),
        DECLARED_METHOD(ICoreWebView2, WebView, get_BrowserProcessId),
        DECLARED_METHOD(ICoreWebView2, WebView, get_CanGoBack),
        DECLARED_METHOD(ICoreWebView2, WebView, get_CanGoForward),
        DECLARED_METHOD(ICoreWebView2, WebView, GoBack),
        DECLARED_METHOD(ICoreWebView2, WebView, GoForward),
        DECLARED_METHOD(ICoreWebView2, WebView, GetDevToolsProtocolEventReceiver),
        DECLARED_METHOD(ICoreWebView2, WebView, Stop),
        DECLARED_METHOD(ICoreWebView2, WebView, add_NewWindowRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_NewWindowRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, add_DocumentTitleChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_DocumentTitleChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, get_DocumentTitle),
        DECLARED_METHOD(ICoreWebView2, WebView, AddHostObjectToScript),
        DECLARED_METHOD(ICoreWebView2, WebView, RemoveHostObjectFromScript),
        DECLARED_METHOD(ICoreWebView2, WebView, OpenDevToolsWindow),
        DECLARED_METHOD(ICoreWebView2, WebView, add_ContainsFullScreenElementChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_ContainsFullScreenElementChanged),
        DECLARED_METHOD(ICoreWebView2, WebView, get_ContainsFullScreenElement),
        DECLARED_METHOD(ICoreWebView2, WebView, add_WebResourceRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_WebResourceRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, AddWebResourceRequestedFilter),

        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_IsScriptEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_IsScriptEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_IsWebMessageEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_IsWebMessageEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_AreDefaultScriptDialogsEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_AreDefaultScriptDialogsEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_IsStatusBarEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_IsStatusBarEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_AreDevToolsEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_AreDevToolsEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_AreDefaultContextMenusEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_AreDefaultContextMenusEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_AreHostObjectsAllowed),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_AreHostObjectsAllowed),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_IsZoomControlEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_IsZoomControlEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, get_IsBuiltInErrorPageEnabled),
        DECLARED_METHOD(ICoreWebView2Settings, Settings, put_IsBuiltInErrorPageEnabled),
        DECLARED_METHOD(ICoreWebView2Settings2, Settings2, get_UserAgent),
        DECLARED_METHOD(ICoreWebView2Settings2, Settings2, put_UserAgent),
        DECLARED_METHOD(ICoreWebView2Settings3, Settings3, get_AreBrowserAcceleratorKeysEnabled),
        DECLARED_METHOD(ICoreWebView2Settings3, Settings3, put_AreBrowserAcceleratorKeysEnabled),

        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, get_Uri),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, get_IsUserInitiated),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, get_IsRedirected),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, get_RequestHeaders),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, get_Cancel),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, put_Cancel),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs, get_NavigationId),
        DECLARED_METHOD(ICoreWebView2NavigationCompletedEventArgs, NavigationCompletedArgs, get_IsSuccess),
        DECLARED_METHOD(ICoreWebView2NavigationCompletedEventArgs, NavigationCompletedArgs, get_WebErrorStatus),
        DECLARED_METHOD(ICoreWebView2NavigationCompletedEventArgs, NavigationCompletedArgs, get_NavigationId),
        DECLARED_METHOD(ICoreWebView2NavigationCompletedEventArgs2, NavigationCompletedArgs2, get_HttpStatusCode),
        DECLARED_METHOD(ICoreWebView2SourceChangedEventArgs, SourceChangedArgs, get_IsNewDocument),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs, get_Uri),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs, get_PermissionKind),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs, get_IsUserInitiated),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs, get_State),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs, put_State),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs, GetDeferral),
        DECLARED_METHOD(ICoreWebView2, WebView, RemoveWebResourceRequestedFilter),
        DECLARED_METHOD(ICoreWebView2, WebView, add_WindowCloseRequested),
        DECLARED_METHOD(ICoreWebView2, WebView, remove_WindowCloseRequested),
        DECLARED_METHOD(ICoreWebView2_2, WebView4, add_WebResourceResponseReceived),
        DECLARED_METHOD(ICoreWebView2_2, WebView4, get_Environment),
        DECLARED_METHOD(ICoreWebView2_3, WebView4, TrySuspend),
        DECLARED_METHOD(ICoreWebView2_3, WebView4, ClearVirtualHostNameToFolderMapping),
        DECLARED_METHOD(ICoreWebView2_4, WebView4, add_FrameCreated),
        DECLARED_METHOD(ICoreWebView2_4, WebView4, add_DownloadStarting),
        DECLARED_METHOD(ICoreWebView2_4, WebView4, remove_DownloadStarting),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs, get_DownloadOperation),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs, put_Cancel),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs, get_ResultFilePath),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs, put_ResultFilePath),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs, put_Handled),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs, GetDeferral),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, add_StateChanged),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, remove_StateChanged),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, get_ResultFilePath),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, get_State),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, get_InterruptReason),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, Cancel),
        DECLARED_METHOD(ICoreWebView2DownloadOperation, DownloadOperation, get_CanResume),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, get_Uri),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, get_Kind),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, get_Message),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, Accept),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, get_DefaultText),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, get_ResultText),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, put_ResultText),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs, GetDeferral),
        DECLARED_METHOD(ICoreWebView2Deferral, Deferral, Complete),
        DECLARED_METHOD(ICoreWebView2ProcessFailedEventArgs, ProcessFailedArgs, get_ProcessFailedKind),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, get_Uri),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, put_NewWindow),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, get_NewWindow),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, put_Handled),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, get_Handled),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, get_IsUserInitiated),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, GetDeferral),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs, get_WindowFeatures),
        DECLARED_METHOD(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgs, get_Request),
        DECLARED_METHOD(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgs, get_Response),
        DECLARED_METHOD(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgs, put_Response),
        DECLARED_METHOD(ICoreWebView2WebResourceRequest, WebResourceRequest, get_Uri),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs, get_KeyEventKind),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs, get_VirtualKey),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs, get_KeyEventLParam),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs, get_PhysicalKeyStatus),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs, get_Handled),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs, put_Handled),
        DECLARED_METHOD(ICoreWebView2MoveFocusRequestedEventArgs, MoveFocusRequestedArgs, get_Reason),
        DECLARED_METHOD(ICoreWebView2MoveFocusRequestedEventArgs, MoveFocusRequestedArgs, get_Handled),
        DECLARED_METHOD(ICoreWebView2MoveFocusRequestedEventArgs, MoveFocusRequestedArgs, put_Handled),

        DECLARED_METHOD(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvironmentCompleted, Invoke),
        DECLARED_METHOD(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ControllerCompleted, Invoke),
        DECLARED_METHOD(ICoreWebView2NavigationStartingEventHandler, NavigationStarting, Invoke),
        DECLARED_METHOD(ICoreWebView2NavigationCompletedEventHandler, NavigationCompleted, Invoke),
        DECLARED_METHOD(ICoreWebView2NewWindowRequestedEventHandler, NewWindowRequested, Invoke),
        DECLARED_METHOD(ICoreWebView2WebResourceRequestedEventHandler, WebResourceRequested, Invoke),
        DECLARED_METHOD(ICoreWebView2ExecuteScriptCompletedHandler, ExecuteScriptCompleted, Invoke),
        DECLARED_METHOD(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, CallDevToolsProtocolMethodCompleted, Invoke),
        DECLARED_METHOD(ICoreWebView2AcceleratorKeyPressedEventHandler, AcceleratorKeyPressed, Invoke),
        DECLARED_METHOD(ICoreWebView2MoveFocusRequestedEventHandler, MoveFocusRequested, Invoke),
        DECLARED_METHOD(ICoreWebView2ProcessFailedEventHandler, ProcessFailed, Invoke),
        DECLARED_METHOD(ICoreWebView2SourceChangedEventHandler, SourceChanged, Invoke),
        DECLARED_METHOD(ICoreWebView2PermissionRequestedEventHandler, PermissionRequested, Invoke),
        DECLARED_METHOD(ICoreWebView2ScriptDialogOpeningEventHandler, ScriptDialogOpening, Invoke),
        DECLARED_METHOD(ICoreWebView2DownloadStartingEventHandler, DownloadStarting, Invoke),
        DECLARED_METHOD(ICoreWebView2WindowCloseRequestedEventHandler, WindowCloseRequested, Invoke),
        DECLARED_METHOD(ICoreWebView2StateChangedEventHandler, DownloadStateChanged, Invoke),
        DECLARED_METHOD(ICoreWebView2ContainsFullScreenElementChangedEventHandler, ContainsFullScreenElementChanged, Invoke),
        DECLARED_METHOD(ICoreWebView2BrowserProcessExitedEventHandler, BrowserProcessExited, Invoke),
    };
    return methods;
}

#undef DECLARED_METHOD

// One interface's id as our header declares it, under its published name. The id is held as a
// std::string because text_of builds it at run time, while the owner is a literal like the one in
// Declared.
struct DeclaredInterface {
    const char* owner;
    std::string iid;
};

// Takes the id from the class's static iid member, and text_of turns it into the table's spelling.
// The class is named apart from the published interface because the two names differ, as with
// DownloadStateChanged for ICoreWebView2StateChangedEventHandler.
#define DECLARED_ID(published, ours) DeclaredInterface{#published, text_of(wv::ours::iid)}

// The rows that the id test walks. This list is separate from declared_methods and does not match
// it row for row: ICoreWebView2WebResourceResponse has its id checked but no slots, while
// ICoreWebView2Environment2 to 4 have slots checked through Environment5 but no id. A new
// interface therefore has to be entered in both lists to have both sides checked.
std::vector<DeclaredInterface> declared_interfaces() {
    return {
        DECLARED_ID(ICoreWebView2Environment, Environment),
        DECLARED_ID(ICoreWebView2Environment5, Environment5),
        DECLARED_ID(ICoreWebView2EnvironmentOptions, EnvironmentOptions),
        DECLARED_ID(ICoreWebView2Controller, Controller),
        DECLARED_ID(ICoreWebView2Controller2, Controller2),
        DECLARED_ID(ICoreWebView2, WebView),
        DECLARED_ID(ICoreWebView2Settings, Settings),
        DECLARED_ID(ICoreWebView2Settings2, Settings2),
        DECLARED_ID(ICoreWebView2Settings3, Settings3),
        DECLARED_ID(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgs),
        DECLARED_ID(ICoreWebView2NavigationCompletedEventArgs, NavigationCompletedArgs),
        DECLARED_ID(ICoreWebView2NavigationCompletedEventArgs2, NavigationCompletedArgs2),
        DECLARED_ID(ICoreWebView2SourceChangedEventArgs, SourceChangedArgs),
        DECLARED_ID(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgs),
        DECLARED_ID(ICoreWebView2_2, WebView2),
        DECLARED_ID(ICoreWebView2_3, WebView3),
        DECLARED_ID(ICoreWebView2_4, WebView4),
        DECLARED_ID(ICoreWebView2DownloadStartingEventArgs, DownloadStartingArgs),
        DECLARED_ID(ICoreWebView2DownloadOperation, DownloadOperation),
        DECLARED_ID(ICoreWebView2ScriptDialogOpeningEventArgs, ScriptDialogOpeningArgs),
        DECLARED_ID(ICoreWebView2Deferral, Deferral),
        DECLARED_ID(ICoreWebView2ProcessFailedEventArgs, ProcessFailedArgs),
        DECLARED_ID(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgs),
        DECLARED_ID(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgs),
        DECLARED_ID(ICoreWebView2WebResourceRequest, WebResourceRequest),
        DECLARED_ID(ICoreWebView2WebResourceResponse, WebResourceResponse),
        DECLARED_ID(ICoreWebView2AcceleratorKeyPressedEventArgs, AcceleratorKeyPressedArgs),
        DECLARED_ID(ICoreWebView2MoveFocusRequestedEventArgs, MoveFocusRequestedArgs),
        DECLARED_ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvironmentCompleted),
        DECLARED_ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ControllerCompleted),
        DECLARED_ID(ICoreWebView2NavigationStartingEventHandler, NavigationStarting),
        DECLARED_ID(ICoreWebView2NavigationCompletedEventHandler, NavigationCompleted),
        DECLARED_ID(ICoreWebView2NewWindowRequestedEventHandler, NewWindowRequested),
        DECLARED_ID(ICoreWebView2WebResourceRequestedEventHandler, WebResourceRequested),
        DECLARED_ID(ICoreWebView2ExecuteScriptCompletedHandler, ExecuteScriptCompleted),
        DECLARED_ID(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, CallDevToolsProtocolMethodCompleted),
        DECLARED_ID(ICoreWebView2AcceleratorKeyPressedEventHandler, AcceleratorKeyPressed),
        DECLARED_ID(ICoreWebView2MoveFocusRequestedEventHandler, MoveFocusRequested),
        DECLARED_ID(ICoreWebView2ProcessFailedEventHandler, ProcessFailed),
        DECLARED_ID(ICoreWebView2SourceChangedEventHandler, SourceChanged),
        DECLARED_ID(ICoreWebView2PermissionRequestedEventHandler, PermissionRequested),
        DECLARED_ID(ICoreWebView2ScriptDialogOpeningEventHandler, ScriptDialogOpening),
        DECLARED_ID(ICoreWebView2DownloadStartingEventHandler, DownloadStarting),
        DECLARED_ID(ICoreWebView2WindowCloseRequestedEventHandler, WindowCloseRequested),
        DECLARED_ID(ICoreWebView2StateChangedEventHandler, DownloadStateChanged),
        DECLARED_ID(ICoreWebView2ContainsFullScreenElementChangedEventHandler, ContainsFullScreenElementChanged),
        DECLARED_ID(ICoreWebView2BrowserProcessExitedEventHandler, BrowserProcessExited),
    };
}

#undef DECLARED_ID

// The table itself is whole: each interface's slots follow on from what it
// extends, with none skipped or taken twice.
TEST(Declarations, ThePublishedTableIsConsistent) {
    const auto table = published_interfaces();
    // A floor against a table that came out empty or mostly unread. The loop below would pass over
    // an empty table without checking a thing, and the test would succeed for no reason.
    ASSERT_GT(table.size(), 30u);
    // Gives the first slot after an interface's last one, counting all it inherits, which is also
    // where an interface extending it must begin. An interface with 18 methods of its own on top
    // of IUnknown ends at 3 + 18 = 21, so the first method of its successor belongs in slot 21. It
    // is a std::function because the lambda calls itself by name. It relies on each chain reaching
    // IUnknown, and table.at throws for a base that is not listed.
    std::function<std::size_t(const std::string&)> end_of = [&](const std::string& name) -> std::size_t {
        // IUnknown has no entry in the table. Its QueryInterface, AddRef and Release take slots 0,
        // 1 and 2, so whatever extends it starts at 3.
        if (name == "IUnknown") return 3;
        const Published& entry = table.at(name);
        return end_of(entry.extends) + entry.slots.size();
    };
    for (const auto& [name, entry] : table) {
        SCOPED_TRACE(name);
        // Has to come before end_of, which would throw on an unknown base instead of failing with
        // its name. Looking at the direct base is enough, since that base is a key too and gets
        // its own turn in the loop.
        ASSERT_TRUE(entry.extends == "IUnknown" || table.contains(entry.extends)) << entry.extends;
        std::set<std::size_t> slots;
        // The set drops repeated numbers and sorts the rest, which serves both the duplicate check
        // and the reading of the lowest and highest slot below.
        for (const auto& [method, slot] : entry.slots) slots.insert(slot);
        // Slots 3, 4 and 4 would shrink to 3 and 4 and then pass both range checks below, so the
        // sizes are compared first. ASSERT ends the test here, because the range checks prove
        // nothing once a slot is taken twice.
        ASSERT_EQ(slots.size(), entry.slots.size());
        const std::size_t first = end_of(entry.extends);
        // The lowest slot must follow straight on from the base's last one. Reading it takes at
        // least one method in the interface.
        EXPECT_EQ(*slots.begin(), first);
        // Distinct numbers that start at first and end at first + count - 1 must fill the whole
        // range. With first at 21 and two methods, 21 and 22 pass, while 21 and 23 fail because 23
        // is not 21 + 2 - 1.
        EXPECT_EQ(*slots.rbegin(), first + slots.size() - 1);
    }
}

// Looks up every row of declared_methods by owner and name and compares the slot read from the
// member pointer with the published one. The comparison is only as good as the table, which is why
// the test above checks the table by itself.
TEST(Declarations, EveryDeclaredMethodSitsInItsPublishedSlot) {
    const auto table = published_interfaces();
    for (const Declared& method : declared_methods()) {
        // The rows share the same few assertions, so the trace is what tells which method a
        // failure is about.
        SCOPED_TRACE(std::string(method.owner) + "::" + method.method);
        auto entry = table.find(method.owner);
        // ASSERT, because the next line goes through the iterator. It fails when a row's owner is
        // misspelled or has no entry in the table.
        ASSERT_NE(entry, table.end());
        // Searches the owner's own methods and not those of its bases, so a row that names a
        // derived interface for an inherited method stops at the assertion below.
        auto published = entry->second.slots.find(method.method);
        ASSERT_NE(published, entry->second.slots.end());
        // EXPECT lets the loop go on. One misplaced method shifts the ones after it, and the full
        // run of failures shows where the shift begins.
        EXPECT_EQ(method.slot, published->second);
    }
}

// Compares each declared id with the published one, then tries implements on a few pairs. The ids
// matter because COM's QueryInterface finds an interface by id alone: with a wrong one the request
// is refused or answered with another interface, however well the slots match.
TEST(Declarations, EveryInterfaceHasItsPublishedId) {
    const auto table = published_interfaces();
    for (const DeclaredInterface& declared : declared_interfaces()) {
        SCOPED_TRACE(declared.owner);
        auto entry = table.find(declared.owner);
        ASSERT_NE(entry, table.end());
        // Both sides are text by now, so a failure prints the two ids in full.
        EXPECT_EQ(declared.iid, entry->second.iid);
    }
    // An object answers for what it extends as well, and for nothing else.
    EXPECT_TRUE(wv::implements<wv::Settings3>(wv::Settings::iid));
    // Every COM object has to answer for IUnknown, the end of each chain, and not just for the
    // interfaces named in our header.
    EXPECT_TRUE(wv::implements<wv::Settings3>(IID_IUnknown));
    // The other direction must fail. A plain Settings has no slots for what Settings3 adds, so a
    // caller told otherwise would call past the end of its vtable.
    EXPECT_FALSE(wv::implements<wv::Settings>(wv::Settings3::iid));
    // The same rule for event arguments: get_HttpStatusCode belongs to the second interface, and
    // an object with just the first must not claim to have it.
    EXPECT_FALSE(wv::implements<wv::NavigationCompletedArgs>(wv::NavigationCompletedArgs2::iid));
}

}  // namespace
}  // namespace sp
