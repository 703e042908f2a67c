// The HRESULT form of the system's error text, for the WebView2 shell.
#pragma once

#include <windows.h>

#include <string>

namespace sp::os {

// "0x8007000e": how an HRESULT is written.
std::string hresult_code(HRESULT result);
// "<what>:<the system's text> (0x8007…)", for the user and for the logs.
std::string hresult_text(const char* what, HRESULT result);

}  // namespace sp::os
