// Waiting for a lock, the same on every system.
#include "platform/os/files.hpp"

#include <thread>

namespace sp::os {

FileLock lock_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        FileLock lock = try_lock_file(path);
        if (!lock.held_elsewhere || std::chrono::steady_clock::now() >= deadline) return lock;
        // The holders are other launchers, which keep a lock for seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace sp::os
