// Descriptors and pipes on Windows. Pipe read ends are opened for
// overlapped reads, so two can be waited on at once and a wait can end at a
// deadline.
#include "platform/os/pipes.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/handle.hpp"

namespace sp::os {

void Fd::reset() {
    if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = -1;
}

namespace {

struct PendingRead {
    OVERLAPPED overlapped{};
    Fd event = own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool pending = false;
};

// Starts a read; true when it completed or is on its way.
bool start_read(const Fd& pipe, PendingRead& read, char* buffer, std::size_t size, DWORD& done,
                bool& ended) {
    read.overlapped = OVERLAPPED{};
    read.overlapped.hEvent = handle_of(read.event);
    ended = false;
    if (::ReadFile(handle_of(pipe), buffer, static_cast<DWORD>(size), &done, &read.overlapped)) {
        read.pending = false;
        ended = done == 0;
        return true;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
        read.pending = true;
        return true;
    }
    read.pending = false;
    ended = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
    return ended;
}

// Collects a read started with start_read, waiting for it.
bool finish_read(const Fd& pipe, PendingRead& read, DWORD& done, bool& ended) {
    read.pending = false;
    if (::GetOverlappedResult(handle_of(pipe), &read.overlapped, &done, TRUE)) {
        ended = done == 0;
        return true;
    }
    DWORD error = ::GetLastError();
    ended = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
    return ended;
}

}  // namespace

long read_some(const Fd& fd, char* buffer, std::size_t size) {
    PendingRead read;
    DWORD done = 0;
    bool ended = false;
    if (!start_read(fd, read, buffer, size, done, ended)) return -1;
    if (read.pending && !finish_read(fd, read, done, ended)) return -1;
    return ended ? 0 : static_cast<long>(done);
}

namespace {

// Both pipes read at once: a read kept pending on each, its chunks handed
// to the sink as they complete.
struct PipeDrain {
    const Fd* pipes[2];
    const ChunkSink& sink;
    PendingRead reads[2];
    char buffers[2][8192];
    bool open[2];
    bool failed = false;

    static constexpr Stream STREAMS[2] = {Stream::Out, Stream::Err};

    bool any_pending() const { return reads[0].pending || reads[1].pending; }

    // Starts reads until one is pending or the pipe has ended.
    void pump(int i) {
        while (open[i]) {
            DWORD done = 0;
            bool ended = false;
            if (!start_read(*pipes[i], reads[i], buffers[i], sizeof buffers[i], done, ended)) {
                failed = true;
                open[i] = false;
            } else if (ended) {
                open[i] = false;
            } else if (reads[i].pending) {
                return;
            } else {
                sink(STREAMS[i], std::string_view(buffers[i], done));
            }
        }
    }

    // Waits for one pending read to complete and goes on with its pipe;
    // false when the deadline passed or the wait failed.
    bool wait_once(std::chrono::steady_clock::time_point deadline) {
        HANDLE events[2];
        int index[2];
        DWORD count = 0;
        for (int i = 0; i < 2; ++i)
            if (reads[i].pending) {
                index[count] = i;
                events[count++] = handle_of(reads[i].event);
            }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        DWORD which = ::WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(left.count()));
        if (which == WAIT_TIMEOUT) return false;
        if (which >= WAIT_OBJECT_0 + count) {
            failed = true;
            return false;
        }
        const int i = index[which - WAIT_OBJECT_0];
        DWORD done = 0;
        bool ended = false;
        if (!finish_read(*pipes[i], reads[i], done, ended)) {
            failed = true;
        } else if (ended) {
            open[i] = false;
        } else {
            sink(STREAMS[i], std::string_view(buffers[i], done));
            pump(i);
        }
        return true;
    }

    void cancel_all() {
        for (int i = 0; i < 2; ++i) {
            if (!reads[i].pending) continue;
            ::CancelIoEx(handle_of(*pipes[i]), &reads[i].overlapped);
            DWORD done = 0;
            ::GetOverlappedResult(handle_of(*pipes[i]), &reads[i].overlapped, &done, TRUE);
            reads[i].pending = false;
        }
    }
};

}  // namespace

bool drain_pipes(const Fd& out, const Fd& err, std::chrono::steady_clock::time_point deadline,
                 const ChunkSink& sink) {
    PipeDrain drain{{&out, &err}, sink, {}, {}, {static_cast<bool>(out), static_cast<bool>(err)}};
    drain.pump(0);
    drain.pump(1);
    while (!drain.failed && drain.any_pending())
        if (!drain.wait_once(deadline)) break;
    const bool unfinished = drain.any_pending();
    drain.cancel_all();
    return !drain.failed && !unfinished;
}

Result<void> write_all(const Fd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handle_of(file), bytes.data(), chunk, &written, nullptr)) return last_error();
        if (written == 0) return system_error(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace sp::os
