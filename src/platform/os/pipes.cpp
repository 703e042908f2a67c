// What an Fd does on every system; closing is each system's own.
#include "platform/os/pipes.hpp"

namespace sp::os {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() { reset(); }

}  // namespace sp::os
