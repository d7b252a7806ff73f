// Unité à part : une copie d'essai du programme peut être liée avec un autre client du
// système sans rien reconstruire d'autre (tests/bout_en_bout, mise à jour).

#include "http/client.hpp"
#include "http/curl/fabrique.hpp"

namespace http {

std::expected<std::unique_ptr<Client>, std::string> client_systeme() {
    return curl::fabriquer(std::nullopt);
}

} // namespace http
