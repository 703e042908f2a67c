// One counted reference to a COM object, the way every COM object the
// program holds is held.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace sp::os {

// Given back when it goes.
template <class Interface>
class Com {
public:
    Com() = default;
    Com(std::nullptr_t) {}
    // Takes over the reference the caller holds (a new object, an out-parameter's).
    static Com adopt(Interface* object) {
        Com held;
        held.object_ = object;
        return held;
    }
    // Adds a reference of its own to an object the caller borrows.
    static Com share(Interface* object) {
        if (object) object->AddRef();
        return adopt(object);
    }
    Com(const Com& other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    Com(Com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (object_) std::exchange(object_, nullptr)->Release();
    }
    // For an out-parameter: what was held is given back first.
    Interface** put() {
        reset();
        return &object_;
    }
    Interface* get() const { return object_; }
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const Interface* other) const { return object_ == other; }

private:
    Interface* object_ = nullptr;
};

}  // namespace sp::os
