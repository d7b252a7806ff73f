#pragma once
// Ce que les clients du système (libcurl, WinHTTP) font de la même façon : quelles
// redirections sont suivies, quels hôtes ne sont jamais demandés, la borne du corps et
// le tampon qui le reçoit. Interne à http.

#include "http/client.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http::commun {

// Une redirection que le client suit : tout 3xx avec Location, sauf 304 et 305.
bool redirection_suivie(long statut, bool a_location);

// Nom réservé « .invalid » (RFC 6761) : réponse négative immédiate, sans résolveur.
bool hote_invalide(std::string_view hote);
Echec echec_hote_invalide(std::string_view hote);

// Un en-tête de requête qui ne peut pas en injecter d'autres.
bool entete_valide(std::string_view nom, std::string_view valeur);
Echec echec_entete_invalide();

// La première valeur de l'en-tête `nom` (casse ignorée).
std::optional<std::string> trouver(const Entetes& entetes, std::string_view nom);

// Espaces, tabulations et fins de ligne ôtés aux deux bouts.
std::string_view rogner(std::string_view s);

Echec echec_corps_trop_grand();

// Le corps reçu par blocs : la mémoire prise reste proche de ce qui est reçu. Une chaîne
// qui grandit par ajouts double sa capacité et recopie tout (un corps sans longueur
// annoncée de 512 Mio en coûterait jusqu'au double) ; ici un bloc plein reste où il est.
// Une taille annoncée est réservée d'un coup et rendue sans copie.
class Corps {
public:
    // Vide le corps, borné à `borne` octets.
    void recommencer(std::size_t borne);
    // Le corps de la réponse finale, d'en-têtes `entetes` : borné à corps_max, resserré par
    // une taille annoncée (Content-Length) valable, réservée d'un bloc. Faux (corps refusé)
    // si la taille annoncée dépasse corps_max. Lève std::bad_alloc.
    bool commencer(const Entetes& entetes, std::size_t corps_max);
    // Faux si la borne serait dépassée (rien n'est ajouté). Lève std::bad_alloc.
    bool ajouter(std::string_view octets);
    std::size_t taille() const { return taille_; }
    // Le corps d'un seul tenant ; les blocs sont libérés au fur et à mesure de la copie.
    // Lève std::bad_alloc.
    std::string extraire();

private:
    std::vector<std::string> blocs_;
    std::size_t taille_ = 0;
    std::size_t borne_ = 0;
};

} // namespace http::commun
