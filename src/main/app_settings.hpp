// The launcher's compiled-in identity and window settings.
#pragma once

#include <string_view>

#include "platform/shell.hpp"

namespace sp {

inline constexpr std::string_view PRODUCT_NAME = "Tandor";
inline constexpr std::string_view PRODUCT_VERSION = SP_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "com.kestrel-forge.skeinpath";
inline constexpr std::string_view MAIN_WINDOW = "main";

shell::AppConfig app_config();

}  // namespace sp
