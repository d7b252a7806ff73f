#pragma once
// Client libcurl qui fait aussi confiance à une autorité de plus (fichier PEM).
// Réservé aux tests : le programme livré n'utilise que http::client_systeme().

#include "http/client.hpp"

#include <filesystem>

namespace http::curl {

std::expected<std::unique_ptr<Client>, std::string>
client_avec_ac(const std::filesystem::path& fichier_ac);

} // namespace http::curl
