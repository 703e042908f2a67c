// What a child record does on every system.
#include "platform/os/process.hpp"

#include <cstdio>

namespace sp::os {

std::string exit_status_text(const ExitStatus& status) {
    // Tested first, since the other two fields say nothing about an end nobody saw.
    if (status.unknown) return "exit status unknown";
    if (status.signaled) return "signal: " + std::to_string(status.code);
    // Codes with bit 31 set read better in hex: 3221225477 becomes "exit code: 0xc0000005", while
    // 1 goes on to the decimal form.
    if (status.code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", status.code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(status.code);
}

// The source keeps its flags, but its pid becomes -1 and its descriptors empty, so one record owns
// the process.
Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      own_group(other.own_group),
      watched(other.watched),
      tree_mark(std::move(other.tree_mark)),
      status(std::move(other.status)),
      reaped(other.reaped),
      std_out(std::move(other.std_out)),
      std_err(std::move(other.std_err)),
      process(std::move(other.process)),
      job(std::move(other.job)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Takes over the old child, and its destructor releases it when this block ends;
        // overwriting pid directly would lose a process not yet reaped.
        Child dropped(std::move(*this));
        pid = std::exchange(other.pid, -1);
        own_group = other.own_group;
        watched = other.watched;
        tree_mark = std::move(other.tree_mark);
        status = std::move(other.status);
        reaped = other.reaped;
        std_out = std::move(other.std_out);
        std_err = std::move(other.std_err);
        process = std::move(other.process);
        job = std::move(other.job);
    }
    return *this;
}

}  // namespace sp::os
