// Descriptors and pipes on POSIX.
#include "platform/os/pipes.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/descriptor.hpp"

namespace sp::os {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 stored, a second call closes nothing, so a number reused elsewhere stays open.
    fd_ = -1;
}

long read_some(const Fd& fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(raw(fd), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// True only once both streams have ended; on false, chunks already handed over stay delivered. The
// sink's view points into a reused buffer, so it must copy what it keeps.
bool drain_pipes(const Fd& out, const Fd& err, std::chrono::steady_clock::time_point deadline,
                 const ChunkSink& sink) {
    pollfd entries[2] = {{raw(out), POLLIN, 0}, {raw(err), POLLIN, 0}};
    const Stream streams[2] = {Stream::Out, Stream::Err};
    char buffer[8192];
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast truncates, so 0.9 ms left counts as 0 and ends the wait. Poll thus never gets a
        // negative timeout, which would block forever.
        if (left.count() <= 0) return false;
        int rc = ::poll(entries, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return false;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, since a hangup may come without POLLIN and only read's 0
            // marks the end.
            if (entries[i].fd < 0 || entries[i].revents == 0) continue;
            ssize_t n = ::read(entries[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sink(streams[i], std::string_view(buffer, static_cast<std::size_t>(n)));
            else if (n == 0)
                entries[i].fd = -1;  // poll skips negative descriptors
            else if (errno != EINTR && errno != EAGAIN)
                return false;
        }
    }
    return true;
}

Result<void> write_all(const Fd& file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // After a short write of 3 out of 10 bytes, the next call starts at offset 3 with 7 left.
        ssize_t n = ::write(raw(file), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        // Retrying on zero could loop forever, as done would not advance.
        if (n == 0) return system_error(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace sp::os
