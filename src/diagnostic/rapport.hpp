#pragma once
// Le diagnostic des réglages (ombrelis-reglages) : ce que chaque source a donné, en
// français pour l'administrateur, ou en JSON pour ses scripts.

#include "serveur/reglages.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace diagnostic {

std::string rapport_texte(const serveur::Constat& constat);
nlohmann::ordered_json rapport_json(const serveur::Constat& constat);

// Ce que le programme écrit : le rapport en texte ou en JSON, toujours en UTF-8 valable
// (un fichier lu peut contenir n'importe quels octets, cités par le lecteur JSON).
std::string sortie(const serveur::Constat& constat, bool json);

// Code de sortie : 0 si les réglages effectifs ont un serveur, 1 sinon.
int code_sortie(const serveur::Constat& constat);

// Ligne de commande : [--json]. Rien d'autre n'est admis (code 2) ; l'erreur nomme
// l'argument refusé, en une ligne.
struct Options {
    bool json = false;
    bool aide = false;
};
std::expected<Options, std::string> lire_options(int argc, const char* const* argv);
extern const char* const usage;

} // namespace diagnostic
