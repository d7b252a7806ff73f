#pragma once
// Ce que le client WinHTTP fait d'un code d'erreur de WinHTTP (ou de celui que Wine rend à
// sa place) : le genre d'échec et ses descriptions. Interne à http/winhttp.

#include "http/client.hpp"

#include <string_view>

namespace http::winhttp {

// `ou` : l'adresse ou l'appel, repris dans la cause.
Echec echec_winhttp(unsigned long code, std::string_view ou);

} // namespace http::winhttp
