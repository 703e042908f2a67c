// How the platform layer fails: every call that can fail for a reason says
// so with a Result, holding either its value or the Error. The system's
// error text is made in one place per platform (posix/error.cpp,
// win32/error.cpp).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sp::os {

struct Error {
    int code = 0;      // the system's error number; 0 for a failure it did not number
    std::string text;  // what users and the logs read
};

// "<system message> (os error N)".
std::string error_text(int code);
// The Error of a system error number.
Error system_error(int code);
// The calling thread's last system error (errno, GetLastError).
Error last_error();

// A value or what failed; `E` is Error for the platform's calls, and a
// layer's own failure record above it.
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(E error) : error_(std::move(error)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    template <class U>
    T value_or(U&& fallback) const {
        return value_ ? *value_ : T(std::forward<U>(fallback));
    }
    // What failed; empty while there is a value.
    const E& error() const { return error_; }
    E& error() { return error_; }

private:
    std::optional<T> value_;
    E error_;
};

// The result of a call that has no value.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    explicit operator bool() const { return !failed_; }
    const E& error() const { return error_; }
    E& error() { return error_; }

private:
    E error_;
    bool failed_ = false;
};

}  // namespace sp::os
