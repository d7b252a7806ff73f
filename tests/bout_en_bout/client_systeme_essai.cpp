// La copie d'essai de la mise à jour : son « client du système » fait aussi confiance à
// l'autorité d'essai, et à elle seule en plus du magasin du système, qui n'est pas touché.

#include "http/client.hpp"
#include "http/curl/client_avec_ac.hpp"

namespace http {

std::expected<std::unique_ptr<Client>, std::string> client_systeme() {
    return curl::client_avec_ac(OMBRELIS_AC_ESSAI);
}

} // namespace http
