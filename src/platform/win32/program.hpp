// This program's own file and folder, for the OS files and the WebView2
// loader: a relative folder in a setting lies beside the program.
#pragma once

#include <string>

namespace sp::os {

// The full path of this program's executable; empty when unknown.
std::wstring program_path();
// Its folder, without a trailing separator.
std::wstring program_folder();

}  // namespace sp::os
