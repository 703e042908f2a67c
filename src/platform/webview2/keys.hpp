// Key presses as a user makes them, for the shell's editing items, the
// self-check and the tests.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace sp::shell::win32 {

// Presses the keys in order and lets go of them in reverse, as a user does.
void press_keys(std::initializer_list<WORD> keys);

}  // namespace sp::shell::win32
