// The Win32 OS files' shared view of an Fd: it holds a HANDLE.
#pragma once

#include <windows.h>

#include "platform/os/pipes.hpp"

namespace sp::os {

inline HANDLE handle_of(const Fd& fd) { return reinterpret_cast<HANDLE>(fd.get()); }

// An Fd owning the handle; an empty one for a handle that is none.
inline Fd own(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? Fd() : Fd(reinterpret_cast<Fd::Native>(handle));
}

}  // namespace sp::os
