// Unité à part : le programme livré ne l'appelle pas, l'éditeur de liens ne la retient pas.

#include "http/curl/client_avec_ac.hpp"

#include "http/curl/fabrique.hpp"

namespace http::curl {

std::expected<std::unique_ptr<Client>, std::string>
client_avec_ac(const std::filesystem::path& fichier_ac) {
    return fabriquer(fichier_ac);
}

} // namespace http::curl
