// The few WebView2 COM interfaces the Win32 shell uses, declared from the
// published interface definition. Only the vtable order matters to the
// binary interface; methods the shell never calls keep their place with
// loose parameter types.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>

namespace sp::webview2 {

// An interface id from its published text form, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
constexpr GUID guid(const char (&text)[37]) {
    // The array length in the signature admits exactly 36 characters plus the terminator, so a
    // literal of another length does not compile. The characters themselves are not checked: a
    // stray letter or a misplaced dash still yields some id, and QueryInterface then fails at run
    // time.
    auto hex = [&](int at, int digits) {
        unsigned long long value = 0;
        for (int i = at; i < at + digits; ++i) {
            const char c = text[i];
            // Digits sort below letters in ASCII, so one comparison tells them apart, and | 0x20
            // folds capitals to lower case. For "4e" the value goes 0, then 4, then 4 * 16 + 14 =
            // 78.
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return value;
    };
    // The dashes stand at 8, 13, 18 and 23, which is why the groups start at 0, 9, 14 and 19. The
    // casts are needed because braces refuse to narrow the 64-bit result of hex.
    GUID id{static_cast<unsigned long>(hex(0, 8)), static_cast<unsigned short>(hex(9, 4)),
            static_cast<unsigned short>(hex(14, 4)), {}};
    // Data4 spans the last two text groups. Bytes 0 and 1 come from offsets 19 and 21, then the
    // dash at 23 is skipped and bytes 2 to 7 come from 24, 26 and so on to 34. A tail of
    // "b6b5-124fee6cc14d" gives b6 b5 12 4f ee 6c c1 4d.
    for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<unsigned char>(hex(i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2), 2));
    return id;
}

// Every interface here names its id and the interface it extends, so that
// QueryInterface answers exactly the ones an object implements.
template <class Interface>
bool implements(REFIID iid) {
    // The test climbs the Parent chain one interface at a time and ends at IUnknown. For Settings3
    // it accepts the ids of Settings3, Settings2, Settings and IUnknown. The branch must be if
    // constexpr, since IUnknown has neither iid nor Parent and the other branch would not compile
    // for it.
    if constexpr (std::is_same_v<Interface, IUnknown>) return iid == IID_IUnknown;
    else return iid == Interface::iid || implements<typename Interface::Parent>(iid);
}

// An add_ method fills this in to name one registration, and the matching remove_ method takes it
// back by value. Its 64-bit size is part of the call's binary form.
struct EventToken {
    std::int64_t value;
};

// Every handler the web view calls back has one method after IUnknown's.
template <class FirstArgument, class SecondArgument>
struct Callback : IUnknown {
    using Parent = IUnknown;
    using First = FirstArgument;
    using Second = SecondArgument;
    // This takes the fourth vtable slot, after QueryInterface, AddRef and Release. Interface
    // pointers passed in are borrowed for the call under COM rules, so an implementation that
    // keeps one must AddRef it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) = 0;
};

// Handlers and interfaces refer to each other: Controller takes an AcceleratorKeyPressed, whose
// Invoke takes a Controller. These declarations break the circle, because a pointer needs only an
// incomplete type.
struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct NavigationStartingArgs;
struct NavigationCompletedArgs;
struct NewWindowRequestedArgs;
struct WebResourceRequestedArgs;
struct WebResourceRequest;
struct WebResourceResponse;
struct AcceleratorKeyPressedArgs;
struct ProcessFailedArgs;
struct SourceChangedArgs;
struct PermissionRequestedArgs;
struct MoveFocusRequestedArgs;
struct ScriptDialogOpeningArgs;
struct DownloadStartingArgs;
struct DownloadOperation;

// Each use makes a separate type with its own id, even where two handlers share the same
// arguments. Parent is inherited from Callback and is already IUnknown, so implements goes
// straight from the handler's id to IUnknown and never asks Callback for an iid it does not have.
#define SP_WEBVIEW2_HANDLER(Name, First, Second, id) \
    struct Name : Callback<First, Second> {          \
        static constexpr GUID iid = guid(id);        \
    }
// The two Completed handlers for creation get the outcome first. Check the HRESULT before touching
// the pointer, which is of use only on success.
SP_WEBVIEW2_HANDLER(EnvironmentCompleted, HRESULT, Environment*, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
SP_WEBVIEW2_HANDLER(ControllerCompleted, HRESULT, Controller*, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
// Both add_NavigationStarting and add_FrameNavigationStarting take this type. The arguments look
// the same in either case, so code that must tell the page from a frame needs a separate handler
// object for each registration.
SP_WEBVIEW2_HANDLER(NavigationStarting, WebView*, NavigationStartingArgs*, "9adbe429-f36d-432b-9ddc-f8881fbd76e3");
SP_WEBVIEW2_HANDLER(NavigationCompleted, WebView*, NavigationCompletedArgs*, "d33a35bf-1c49-4f98-93ab-006e0533fe1c");
SP_WEBVIEW2_HANDLER(NewWindowRequested, WebView*, NewWindowRequestedArgs*, "d4c185fe-c81c-4989-97af-2d3fa7ab5651");
SP_WEBVIEW2_HANDLER(WebResourceRequested, WebView*, WebResourceRequestedArgs*, "ab00b74c-15f1-4646-80e8-e76341d25d71");
// The text is the script's value written as JSON: a string arrives with its quotes and escapes,
// and a script without a usable value gives null as a word. It must be decoded before use and
// copied if it is to outlive the call.
SP_WEBVIEW2_HANDLER(ExecuteScriptCompleted, HRESULT, LPCWSTR, "49511172-cc67-4bca-9923-137112f4c4cc");
SP_WEBVIEW2_HANDLER(CallDevToolsProtocolMethodCompleted, HRESULT, LPCWSTR, "5c4889f0-5ef6-4c5a-952c-d8f1b92d0574");
// This event and MoveFocusRequested are registered on the controller, so the sender is a
// Controller and not the WebView that most page events pass.
SP_WEBVIEW2_HANDLER(AcceleratorKeyPressed, Controller*, AcceleratorKeyPressedArgs*, "b29c7e28-fa79-41a8-8e44-65811c76dcb2");
SP_WEBVIEW2_HANDLER(MoveFocusRequested, Controller*, MoveFocusRequestedArgs*, "69035451-6dc7-4cb8-9bce-b2bd70ad289f");
SP_WEBVIEW2_HANDLER(ProcessFailed, WebView*, ProcessFailedArgs*, "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");
SP_WEBVIEW2_HANDLER(SourceChanged, WebView*, SourceChangedArgs*, "3c067f9f-5388-4772-8b48-79f7ef1ab37c");
SP_WEBVIEW2_HANDLER(PermissionRequested, WebView*, PermissionRequestedArgs*, "7079a1f0-cf14-4046-8e26-46bf54163673");
// The page asked to close its window (window.close()); the second argument is unused.
SP_WEBVIEW2_HANDLER(WindowCloseRequested, WebView*, IUnknown*, "5c19e9e0-092f-486b-affa-ca8231913039");
// The arguments lead to a DownloadOperation, on which DownloadStateChanged is then registered to
// follow the transfer to its end.
SP_WEBVIEW2_HANDLER(DownloadStarting, WebView*, DownloadStartingArgs*, "efedc989-c396-41ca-83f7-07f845a55724");
// A download's state changed; the second argument is unused.
SP_WEBVIEW2_HANDLER(DownloadStateChanged, DownloadOperation*, IUnknown*, "81336594-7ede-4ba9-bf71-acf0a95b58dd");
SP_WEBVIEW2_HANDLER(ScriptDialogOpening, WebView*, ScriptDialogOpeningArgs*, "ef381bf9-afa8-4e37-91c4-8ac48524bdfb");
// The page's full-screen element came or went; the second argument is unused.
SP_WEBVIEW2_HANDLER(ContainsFullScreenElementChanged, WebView*, IUnknown*, "e45d98b1-afef-45be-8baf-6c7728867f73");
// Registered through Environment5, though the sender is typed as the base Environment. A caller
// that needs the newer methods has to query for them.
SP_WEBVIEW2_HANDLER(BrowserProcessExited, Environment*, IUnknown*, "fa504257-a216-4911-a860-fe8825712861");
#undef SP_WEBVIEW2_HANDLER

// Passed as the context of AddWebResourceRequestedFilter, so that the filter goes by the URI alone
// and not by the kind of resource.
inline constexpr int RESOURCE_CONTEXT_ALL = 0;
// These serve in both directions: the host passes one to Controller::MoveFocus, and
// MoveFocusRequestedArgs::get_Reason reports one. Going in with NEXT starts at the page's first
// element, with PREVIOUS at its last.
inline constexpr int MOVE_FOCUS_PROGRAMMATIC = 0, MOVE_FOCUS_NEXT = 1, MOVE_FOCUS_PREVIOUS = 2;
// Reported by get_KeyEventKind. The system kinds are keys pressed with Alt held, as with
// WM_SYSKEYDOWN, so a shortcut such as Alt+Left arrives as SYSTEM_KEY_DOWN and a test for KEY_DOWN
// alone misses it.
inline constexpr int KEY_DOWN = 0, KEY_UP = 1, SYSTEM_KEY_DOWN = 2, SYSTEM_KEY_UP = 3;
// The failures of ProcessFailed that the shell acts on.
inline constexpr int BROWSER_PROCESS_EXITED = 0, RENDER_PROCESS_EXITED = 1, RENDER_PROCESS_UNRESPONSIVE = 2;
// A navigation's WebErrorStatus: 1-5 certificates, 6-13 the network,
// 14 cancelled or replaced, 15 a failed redirect, 0 and 16 unknown or
// unexpected, 17-18 credentials asked for and not given.
inline constexpr int WEB_ERROR_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1;
// This closes the network range, as the name before it opens the certificate range. A status of 9
// lies between 6 and 13 and so counts as a network failure.
inline constexpr int WEB_ERROR_HOST_NAME_NOT_RESOLVED = 13;
// Also the status of a navigation that the host itself stopped with put_Cancel, or that a newer
// one replaced, so it does not by itself mean that the page is unreachable.
inline constexpr int WEB_ERROR_OPERATION_CANCELED = 14;
inline constexpr int WEB_ERROR_REDIRECT_FAILED = 15;
// What a page asks leave for (COREWEBVIEW2_PERMISSION_KIND), and the answer.
inline constexpr int PERMISSION_MICROPHONE = 1, PERMISSION_CAMERA = 2, PERMISSION_GEOLOCATION = 3,
                     PERMISSION_NOTIFICATIONS = 4, PERMISSION_CLIPBOARD_READ = 6,
                     PERMISSION_MIDI_SYSTEM_EXCLUSIVE_MESSAGES = 11;
// Where a download is (COREWEBVIEW2_DOWNLOAD_STATE).
inline constexpr int DOWNLOAD_IN_PROGRESS = 0, DOWNLOAD_INTERRUPTED = 1, DOWNLOAD_COMPLETED = 2;
// The page's own dialog (COREWEBVIEW2_SCRIPT_DIALOG_KIND).
inline constexpr int SCRIPT_DIALOG_ALERT = 0, SCRIPT_DIALOG_CONFIRM = 1, SCRIPT_DIALOG_PROMPT = 2,
                     SCRIPT_DIALOG_BEFORE_UNLOAD = 3;
// Zero, which has no name here, is the default state: the runtime then decides in its own way,
// which can mean asking the user.
inline constexpr int PERMISSION_STATE_ALLOW = 1, PERMISSION_STATE_DENY = 2;

// The starting point for everything else: it arrives through EnvironmentCompleted, and from it
// come the controllers and the responses handed to put_Response.
struct Environment : IUnknown {
    using Parent = IUnknown;
    // A static member takes no room in the object and no vtable slot, so the id can sit inside the
    // interface without changing its binary form.
    static constexpr GUID iid = guid("b96d755e-0319-4e92-a296-23436f46a1fc");
    // The call only starts the work. The controller comes later through the handler, on the thread
    // that made the call, which therefore has to keep pumping messages.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ControllerCompleted* handler) = 0;
    // The new response comes back with a reference that the caller must release. Headers are given
    // as one string, with a line break between one header and the next.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers, WebResourceResponse** response) = 0;
    // The runtime allocates the string and the caller frees it with CoTaskMemFree. The same holds
    // for the other getters here that fill an LPWSTR through a pointer.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    // A handler typed as void* keeps the slot and the argument size right, since a pointer has the
    // same size whatever it points to. Give it a real handler type before calling it.
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventToken) = 0;
};

// Environment2 to 4 add four methods the shell does not call.
struct Environment5 : Environment {
    using Parent = Environment;
    // Parent skips the versions between, so implements<Environment5> would not answer their ids.
    // That matters only to an object that implements this interface; a caller just needs the slots
    // below to be complete.
    static constexpr GUID iid = guid("319e423d-e0d7-4b8d-9254-ae9475de9b17");
    // This and the next three methods hold the places of versions 2 to 4. Dropping or reordering
    // one would make add_BrowserProcessExited call some other function.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) = 0;
    // Raised once every process of the environment is gone and the user data
    // folder is free again; the handler's second argument is unused here.
    virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(BrowserProcessExited* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventToken) = 0;
};

// The host window's side of a web view: place, visibility, zoom, focus and lifetime. The page's
// side is the WebView that get_CoreWebView2 returns.
struct Controller : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("4d00c0d1-9434-4eb6-8078-8697a560334f");
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
    // The rectangle is relative to the parent window's client area and does not follow the parent
    // by itself, so it has to be set again when the parent changes size.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
    // Takes one of the MOVE_FOCUS_ values. It is the way into the page from the host's own
    // controls; MoveFocusRequested is the way back out.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(MoveFocusRequested* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(AcceleratorKeyPressed* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
    // For when the parent window moves without a change of bounds: the runtime places its own
    // popups by screen position and would otherwise put them where the window used to be.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Ends the web view for good; releasing references is not a substitute. Calls made on it
    // afterwards fail, so unhook or finish other work first.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Hands out a reference the caller must release, as do the other getters that fill an
    // interface pointer.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** web_view) = 0;
};

// Alpha comes first, and the four bytes are passed by value, so their order must stay as it is.
// Opaque red is {255, 255, 0, 0}.
struct Color {
    BYTE A, R, G, B;
};

struct Controller2 : Controller {
    using Parent = Controller;
    static constexpr GUID iid = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) = 0;
    // Alpha must be 0 or 255, as the runtime does not take half-transparent colours.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// WebView2 to WebView4 continue this vtable, so it must list its methods completely and in order.
// One slot too few here would shift all of theirs.
struct WebView : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("76eceacb-0462-4d94-ac83-423a6793775e");
    virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Success means only that the navigation was accepted. NavigationStarting follows and may
    // cancel it, and the outcome comes with NavigationCompleted.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStarting* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken) = 0;
    // Raised also when the address changes without a new document, as with a fragment or
    // history.pushState, where no navigation event need follow.
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(SourceChanged* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompleted* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStarting* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken) = 0;
    // The runtime raises this only while the setting AreDefaultScriptDialogsEnabled is FALSE;
    // otherwise it shows its own dialogs.
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ScriptDialogOpening* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(PermissionRequested* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailed* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) = 0;
    // Returns before the script has run; its value reaches the handler as JSON.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ExecuteScriptCompleted* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken) = 0;
    // Parameters are a JSON object in text form, "{}" when the method takes none. The answer
    // reaches the handler as JSON too.
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                                                 CallDevToolsProtocolMethodCompleted* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequested* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ContainsFullScreenElementChanged* handler,
                                                                           EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventToken) = 0;
    // The change event carries no state of its own, so its handler reads the new value here.
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* full_screen) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequested* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken) = 0;
    // Needed along with add_WebResourceRequested: without a matching filter the event is not
    // raised. The URI may hold the wildcards * and ?.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(WindowCloseRequested* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventToken) = 0;
};

// The later web views, declared as far as the shell reaches into them.
struct WebView2 : WebView {
    using Parent = WebView;
    // Ask for this and the later versions with QueryInterface. An older runtime refuses an id it
    // does not know, and the caller must then do without those methods.
    static constexpr GUID iid = guid("9e8f0cf8-e670-4b5e-b2bc-73e061e3184c");
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Environment(Environment**) = 0;
};

struct WebView3 : WebView2 {
    using Parent = WebView2;
    static constexpr GUID iid = guid("a0d6df20-3b92-416d-aa0c-437a9c727857");
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, int) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) = 0;
};

struct WebView4 : WebView3 {
    using Parent = WebView3;
    static constexpr GUID iid = guid("20d02d59-6df2-42dc-bd06-f98a694b1302");
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventToken) = 0;
    // Fourteen slots lie between the end of WebView and this one: seven from WebView2, five from
    // WebView3 and the FrameCreated pair. That is why those methods are declared although the
    // shell leaves them alone.
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(DownloadStarting* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventToken) = 0;
};

// Set these before the first Navigate, since a document already loaded generally keeps the
// settings it started with.
struct Settings : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("e562e4f0-d7fa-43ac-8d71-c05150499f00");
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
    // FALSE silences the runtime's alert, confirm and prompt windows and sends them to
    // ScriptDialogOpening instead.
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) = 0;
    // With FALSE a failed navigation leaves a blank page, so the host has to show the failure
    // itself from NavigationCompleted.
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;
};

struct Settings2 : Settings {
    using Parent = Settings;
    static constexpr GUID iid = guid("ee9a0f68-f46c-4e32-ac23-ef8cac224d2a");
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) = 0;
};

struct Settings3 : Settings2 {
    using Parent = Settings2;
    static constexpr GUID iid = guid("fdb5ab74-af33-4854-84f0-0a631deb5eba");
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) = 0;
    // FALSE turns off browser shortcuts such as F5 and Ctrl+F but leaves editing keys such as
    // Ctrl+C. AcceleratorKeyPressed is still raised.
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

struct NavigationStartingArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("5b495469-e119-438a-9b18-7604f25f2e49");
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
    // Takes effect when set before the handler returns. The cancelled navigation still completes,
    // with WEB_ERROR_OPERATION_CANCELED.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // The same number comes back in NavigationCompletedArgs, so a handler can tell a late
    // completion of a replaced navigation from that of the current one.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct NavigationCompletedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("30d68b7d-20d9-4752-a9ca-ec8448fbb5c1");
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// Since runtime 1.0.1245.22: the HTTP status of the answer, 0 when none came.
struct NavigationCompletedArgs2 : NavigationCompletedArgs {
    using Parent = NavigationCompletedArgs;
    // Reached by QueryInterface on the arguments of NavigationCompleted; when that fails, only the
    // success flag and the WebErrorStatus are to be had.
    static constexpr GUID iid = guid("fdf8b738-ee1e-4db2-a329-8d7d7b74d792");
    virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) = 0;
};

struct SourceChangedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("31e0e545-1dba-4266-8914-f63848a1f7d7");
    virtual HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL*) = 0;
};

// Raised for the page and, unless a frame's own handler took it, for its frames.
struct PermissionRequestedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("973ae2ef-ff18-4894-8fb2-3c758f046810");
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // the origin that asks
    // Kinds without a PERMISSION_ name above, such as 5, can also arrive, so a switch over this
    // needs a default.
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;
    // Typed as IUnknown, unlike the other GetDeferral methods here, so Complete is reached only
    // after asking the object for Deferral.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
};

struct ProcessFailedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("8155a9a4-1474-4a86-8cae-151b0fa6b8ca");
    // Values above 2 occur too, for processes whose loss the shell does not act on.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

// An event's answer given later: the runtime waits until Complete.
struct Deferral : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("c10e7f7b-b585-46f0-a623-8befbf3e4ee0");
    // Must be called on each path, also when the user dismisses the question; otherwise the event,
    // and a page waiting on it, stays held.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ScriptDialogOpeningArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("7390bb70-abe0-4843-9529-f143b31b03d6");
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Kind(int* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) = 0;
    // Not calling this is the answer "no": confirm gives false and prompt gives null. Call it
    // before the deferral's Complete.
    virtual HRESULT STDMETHODCALLTYPE Accept() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) = 0;
    // Counts for a prompt only, and only together with Accept.
    virtual HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(Deferral** deferral) = 0;
};

struct DownloadOperation : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("3d6b6cf2-afe1-44c7-a995-c65117714336");
    virtual HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(void*, EventToken*) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventToken) = 0;
    // The handler receives the operation but not the new state, which it reads with get_State.
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(DownloadStateChanged* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR*) = 0;
    // Negative when the server gave no length, so test it before working out a percentage.
    virtual HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(int* state) = 0;
    // Has a meaning only while get_State gives DOWNLOAD_INTERRUPTED.
    virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(int* reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanResume(BOOL*) = 0;
};

struct DownloadStartingArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("e99bbe21-43e9-4544-a732-282764eafa60");
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(DownloadOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
    // Wants a full path including the file name, set before the handler returns or before the
    // deferral completes.
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
    // Handled: the runtime shows no download window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(Deferral** deferral) = 0;
};

struct NewWindowRequestedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("34acb11c-fc37-4418-9132-f9c21d1eafb9");
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The given web view becomes the window that window.open returns. It must come from the same
    // environment and must not have navigated yet.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(WebView*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(WebView**) = 0;
    // TRUE without put_NewWindow means no window opens by way of the runtime. If neither is set,
    // the runtime opens a plain window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    // Creating a controller is asynchronous, so a host that wants to supply a new web view takes a
    // deferral here and completes it after put_NewWindow.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(void**) = 0;
};

struct WebResourceRequestedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("453e667f-12c7-49d4-be6d-ddbe7956f57a");
    virtual HRESULT STDMETHODCALLTYPE get_Request(WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(WebResourceResponse**) = 0;
    // Takes a response made by Environment::CreateWebResourceResponse. When none is set, the
    // request goes on as usual.
    virtual HRESULT STDMETHODCALLTYPE put_Response(WebResourceResponse* response) = 0;
};

struct WebResourceRequest : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("97055cd4-512c-4264-8b5f-e3f446cea6a5");
    // A caller needs the vtable only up to the last method it uses, so the declaration may stop
    // here. Further methods must be added in their published order.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// No methods are declared because the shell only passes the pointer along, from
// CreateWebResourceResponse to put_Response, and releases it.
struct WebResourceResponse : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("aafcc94f-fa27-48fd-97df-830ef75aaec9");
};

struct AcceleratorKeyPressedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("9f760f8a-fb79-42be-9990-7b56900fa9c7");
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(int* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
    // TRUE keeps the key from the browser and the page, so set it only for shortcuts the host
    // really acts on.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// Tab (or Shift+Tab) left the page's last (or first) element.
struct MoveFocusRequestedArgs : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID iid = guid("2d6aa13b-3839-4a15-92fc-d88b3c0d9c9d");
    virtual HRESULT STDMETHODCALLTYPE get_Reason(int* reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
    // Set to TRUE after moving focus to a control of the host; otherwise focus stays in the page
    // and goes round to its other end.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// What the host asks of the browser it starts; implemented by the host.
struct EnvironmentOptions : IUnknown {
    using Parent = IUnknown;
    // The object travels as a plain IUnknown in CreateEnvironment, and the receiver finds this
    // interface by its id, so the host's QueryInterface must answer it.
    static constexpr GUID iid = guid("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");
    // The roles are reversed here: the host fills in the string and the caller frees it, so it
    // must be a fresh copy from CoTaskMemAlloc, never a literal or a pointer into a member.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) = 0;
};

// CreateCoreWebView2EnvironmentWithOptions: browser folder, user data
// folder, options, completion handler.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(LPCWSTR, LPCWSTR, IUnknown*, EnvironmentCompleted*);

}  // namespace sp::webview2
