#pragma once
// Le script de pont injecté dans chaque cadre de chaque page (pont_webview2.js).

#include <string_view>

namespace coquille::windows {

std::string_view script_pont_webview2();

} // namespace coquille::windows
