// The little COM the web view needs: callback objects around functions,
// counted references, and the runtime's texts.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/text.hpp"

namespace sp::shell::win32 {

// A COM callback object around a function.
template <class Interface, class First, class Second>
struct Handler final : Interface {
    Handler(const GUID& iid, std::function<HRESULT(First, Second)> call) : iid(iid), call(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == iid) {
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

    GUID iid;
    std::function<HRESULT(First, Second)> call;
    std::atomic<ULONG> refs{1};
};

struct Release {
    void operator()(IUnknown* object) const { object->Release(); }
};

// A counted reference to a web view object, for callbacks that outlive the call.
template <class Object>
std::shared_ptr<Object> keep(Object* object) {
    object->AddRef();
    return std::shared_ptr<Object>(object, Release{});
}

// A new handler, whose creator's reference ends with the call it is passed to.
template <class Interface, class First, class Second>
std::unique_ptr<Interface, Release> handler(const GUID& iid, std::function<HRESULT(First, Second)> call) {
    return std::unique_ptr<Interface, Release>(new Handler<Interface, First, Second>(iid, std::move(call)));
}

// The runtime's text, freed once read.
inline std::string take_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = os::narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

}  // namespace sp::shell::win32
