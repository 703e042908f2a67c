// The little COM the web view needs: counted references, callback
// objects around functions, and the runtime's texts.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/webview2/webview2.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

using os::Com;

// The object through another of its interfaces; empty when it has not that one.
template <class Other>
Com<Other> query(IUnknown* object) {
    Com<Other> other;
    if (object && FAILED(object->QueryInterface(Other::iid, reinterpret_cast<void**>(other.put())))) other.reset();
    return other;
}

// A COM callback object around a function.
template <class Interface>
struct Handler final : Interface {
    using First = typename Interface::First;
    using Second = typename Interface::Second;
    explicit Handler(std::function<HRESULT(First, Second)> call) : call(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (webview2::implements<Interface>(riid)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return call(first, second); }

    std::function<HRESULT(First, Second)> call;
    std::atomic<ULONG> refs{1};
};

// A new handler, whose creator's reference ends with the call it is passed to.
template <class Interface, class Call>
Com<Interface> handler(Call call) {
    return Com<Interface>::adopt(new Handler<Interface>(std::move(call)));
}

// The runtime's text, freed once read.
inline std::string take_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = os::narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

}  // namespace sp::shell::win32
