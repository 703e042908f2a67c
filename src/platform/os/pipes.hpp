// Descriptors and pipes: an owned descriptor (a HANDLE on Windows), reads and
// writes on it, and both output pipes of a child read at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/os/error.hpp"

namespace sp::os {

// An owned pipe end or other descriptor; closed on destruction.
class Fd {
public:
    using Native = std::intptr_t;
    Fd() = default;
    explicit Fd(Native fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    Native get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    Native fd_ = -1;
};

// Reads at most `size` bytes; returns the count, 0 at the end, -1 on error.
long read_some(const Fd& fd, char* buffer, std::size_t size);

// Writes all the bytes.
Result<void> write_all(const Fd& file, std::string_view bytes);

// Reads two pipes to their ends at the same time, so a child filling one
// never stalls on the other, handing each chunk to `sink` as it arrives.
// False when a read fails or the deadline passes.
enum class Stream { Out, Err };
using ChunkSink = std::function<void(Stream, std::string_view)>;
bool drain_pipes(const Fd& out, const Fd& err, std::chrono::steady_clock::time_point deadline,
                 const ChunkSink& sink);

}  // namespace sp::os
