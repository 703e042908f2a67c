/*
 * Writes a shell link that carries an application id, and reads that id back from a saved link.
 * Both directions work on one shell link object through its COM interfaces, so the calling thread
 * must have COM initialised. Writing fills the object in memory and saves it last; reading loads
 * the file first and only then asks the property store.
 */
#include "platform/win32/shortcut.hpp"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace sp::os {

namespace {

// System.AppUserModel.ID.
constexpr PROPERTYKEY APP_USER_MODEL_ID{{0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};

template <class Interface>
void** out(Com<Interface>& held) {
    return reinterpret_cast<void**>(held.put());
}

// The code keeps the HRESULT's bits as a signed number: 0x80070005 becomes -2147024891.
Error failure(const char* what, HRESULT result) { return Error{static_cast<int>(result), hresult_text(what, result)}; }

}  // namespace

Result<void> write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                            const std::string& description, const std::string& app_id) {
    Com<IShellLinkW> link;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, out(link));
    if (FAILED(result)) return failure("无法创建快捷方式", result);
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(target.parent_path().c_str());
    link->SetDescription(wide(description).c_str());
    Com<IPropertyStore> properties;
    // A link object that offers no property store is still saved, without the id. Once there is a
    // store, a failed SetValue or Commit returns before Save, so no file is written.
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, out(properties)))) {
        std::wstring id = wide(app_id);
        PROPVARIANT value{};
        value.vt = VT_LPWSTR;
        value.pwszVal = id.data();  // copied by the store
        result = properties->SetValue(APP_USER_MODEL_ID, value);
        if (SUCCEEDED(result)) result = properties->Commit();
        if (FAILED(result)) return failure("无法为快捷方式设置应用标识", result);
    }
    Com<IPersistFile> file;
    result = link->QueryInterface(IID_IPersistFile, out(file));
    if (SUCCEEDED(result)) result = file->Save(shortcut.c_str(), TRUE);
    if (FAILED(result)) return failure("无法保存快捷方式", result);
    return {};
}

std::optional<std::string> shortcut_app_id(const std::filesystem::path& shortcut) {
    Com<IShellLinkW> link;
    Com<IPersistFile> file;
    Com<IPropertyStore> properties;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, out(link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, out(file))) ||
        FAILED(file->Load(shortcut.c_str(), STGM_READ)) ||
        FAILED(link->QueryInterface(IID_IPropertyStore, out(properties))))
        return std::nullopt;
    PROPVARIANT value{};
    if (FAILED(properties->GetValue(APP_USER_MODEL_ID, &value))) return std::nullopt;
    std::optional<std::string> id;
    // GetValue can succeed with VT_EMPTY when the link has no id, which leaves the result empty.
    // The text is converted before PropVariantClear frees it.
    if (value.vt == VT_LPWSTR && value.pwszVal) id = narrow(value.pwszVal);
    ::PropVariantClear(&value);
    return id;
}

}  // namespace sp::os
