#pragma once
// Outils internes de l'analyseur d'URL : UTF-8, encodage-pourcent, analyse d'hôte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// Jeux d'encodage-pourcent, du plus petit au plus grand.
enum class Jeu : std::uint8_t { c0, fragment, requete, requete_speciale, chemin, identifiants };

// Vrai si l'octet doit être encodé dans ce jeu (tout octet non ASCII l'est toujours).
bool a_encoder(unsigned char octet, Jeu jeu);

// Ajoute `octet` à `sortie`, encodé "%XX" s'il appartient au jeu.
inline void ajouter_encode(std::string& sortie, unsigned char octet, Jeu jeu) {
    if (a_encoder(octet, jeu)) {
        constexpr char hex[] = "0123456789ABCDEF";
        sortie += '%';
        sortie += hex[octet >> 4];
        sortie += hex[octet & 0x0F];
    } else {
        sortie += static_cast<char>(octet);
    }
}

// Valeur d'un chiffre hexadécimal ASCII, ou -1.
int valeur_hex(char c);

// Décodage-pourcent : "%XX" devient l'octet, le reste est copié tel quel.
std::string decoder_pourcent(std::string_view entree);

// Analyse d'hôte sur une entrée déjà en UTF-8 valide.
std::optional<std::string> analyser_hote(std::string_view entree, bool opaque);

} // namespace url::detail
