#pragma once
// Protocole entre les essais sous Wine et serveur_essai, le programme Linux qui porte
// leurs serveurs HTTP(S) : une ligne JSON par commande, une ligne JSON par réponse,
// sur une connexion TCP de 127.0.0.1 (Wine partage la boucle locale avec Linux).
//
//   {"op":"creer","tls":null|{"certificat":…,"cle":…}}   → {"id":…,"port":…}
//   {"op":"repondre","id":…,"cible":…,"statut":…,"entetes":[[nom,valeur]…],
//    "corps":hex,"mode":0|1|2|3}                          → {}
//   {"op":"requetes","id":…}        → {"requetes":[{"methode","cible","entetes"}…]}
//   {"op":"detruire","id":…}        → {}
//   {"op":"port_ferme"}             → {"port":…}
//   {"op":"executer","commande":…}  → {"code":…}   (commande du shell de Linux)
// Une commande refusée répond {"erreur":texte}.

#include <string>
#include <string_view>

namespace test_http::protocole {

inline std::string en_hex(std::string_view octets) {
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string sortie;
    sortie.reserve(octets.size() * 2);
    for (const char c : octets) {
        const auto o = static_cast<unsigned char>(c);
        sortie.push_back(chiffres[o >> 4]);
        sortie.push_back(chiffres[o & 0xF]);
    }
    return sortie;
}

inline std::string de_hex(std::string_view hex) {
    const auto valeur = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string sortie;
    sortie.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        sortie.push_back(static_cast<char>((valeur(hex[i]) << 4) | valeur(hex[i + 1])));
    }
    return sortie;
}

} // namespace test_http::protocole
