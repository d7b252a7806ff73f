#pragma once
// Fabrique commune aux clients libcurl (interne à http/curl).

#include "http/client.hpp"

#include <filesystem>
#include <optional>

namespace http::curl {

std::expected<std::unique_ptr<Client>, std::string>
fabriquer(std::optional<std::filesystem::path> ac_supplementaire);

} // namespace http::curl
