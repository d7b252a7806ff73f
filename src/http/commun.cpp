#include "http/commun.hpp"

#include "caracteres/caracteres.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace http::commun {

namespace {

// Le premier bloc d'un corps sans taille annoncée est petit (une présentation, un
// manifeste) ; les suivants doublent jusqu'à 32 Mio (et un octet, celui de la fin de
// chaîne) : au-delà du plus haut seuil de glibc, chacun est pris au système à part et lui
// est rendu dès sa libération.
constexpr std::size_t bloc_min = 16u << 10;
constexpr std::size_t bloc_max = 32u << 20;

} // namespace

bool redirection_suivie(long statut, bool a_location) {
    return a_location && statut >= 300 && statut < 400 && statut != 304 && statut != 305;
}

bool hote_invalide(std::string_view hote) {
    while (!hote.empty() && hote.back() == '.') {
        hote.remove_suffix(1);
    }
    const std::string bas = caracteres::minuscules_ascii(hote);
    return bas == "invalid" || bas.ends_with(".invalid");
}

Echec echec_hote_invalide(std::string_view hote) {
    return Echec{TypeEchec::resolution,
                 "Couldn't resolve host name",
                 {"Could not resolve host: " + std::string(hote)}};
}

bool entete_valide(std::string_view nom, std::string_view valeur) {
    return !nom.empty() && nom.find_first_of("\r\n:") == std::string_view::npos &&
           valeur.find_first_of("\r\n") == std::string_view::npos;
}

Echec echec_entete_invalide() {
    return Echec{TypeEchec::autre, "en-tête de requête invalide", {}};
}

std::optional<std::string> trouver(const Entetes& entetes, std::string_view nom) {
    for (const auto& [n, v] : entetes) {
        if (caracteres::egal_sans_casse_ascii(n, nom)) {
            return v;
        }
    }
    return std::nullopt;
}

std::string_view rogner(std::string_view s) {
    constexpr std::string_view blancs = " \t\r\n";
    const auto debut = s.find_first_not_of(blancs);
    if (debut == std::string_view::npos) {
        return {};
    }
    return s.substr(debut, s.find_last_not_of(blancs) - debut + 1);
}

Echec echec_corps_trop_grand() {
    return Echec{TypeEchec::autre, description_corps_trop_grand, {}};
}

void Corps::recommencer(std::size_t borne) {
    blocs_.clear();
    taille_ = 0;
    borne_ = borne;
}

bool Corps::commencer(const Entetes& entetes, std::size_t corps_max) {
    recommencer(corps_max);
    const auto longueur = trouver(entetes, "content-length");
    if (!longueur) {
        return true;
    }
    // Des chiffres seulement : ni signe, ni espace, ni dépassement ; sinon, rien d'annoncé.
    unsigned long long annoncee = 0;
    const char* fin = longueur->data() + longueur->size();
    const auto [ou, erreur] = std::from_chars(longueur->data(), fin, annoncee);
    if (longueur->empty() || erreur != std::errc() || ou != fin) {
        return true;
    }
    if (annoncee > corps_max) {
        return false;
    }
    borne_ = static_cast<std::size_t>(annoncee);
    if (borne_ > 0) {
        blocs_.emplace_back().reserve(borne_);
    }
    return true;
}

bool Corps::ajouter(std::string_view octets) {
    if (octets.size() > borne_ - taille_) {
        return false;
    }
    while (!octets.empty()) {
        if (blocs_.empty() || blocs_.back().size() == blocs_.back().capacity()) {
            const std::size_t precedent = blocs_.empty() ? 0 : blocs_.back().capacity();
            // Jamais plus que ce que la borne laisse : le dernier bloc ne la dépasse pas.
            const std::size_t taille_bloc =
                std::min(std::clamp(precedent * 2, bloc_min, bloc_max), borne_ - taille_);
            blocs_.emplace_back().reserve(taille_bloc);
        }
        std::string& bloc = blocs_.back();
        const std::size_t n = std::min(octets.size(), bloc.capacity() - bloc.size());
        bloc.append(octets.data(), n);
        octets.remove_prefix(n);
        taille_ += n;
    }
    return true;
}

std::string Corps::extraire() {
    std::string tout;
    if (blocs_.size() == 1) {
        tout = std::move(blocs_.front());
    } else if (blocs_.size() > 1) {
        // Les pages de la chaîne neuve ne pèsent qu'une fois écrites, et chaque bloc copié
        // est rendu aussitôt : le pic reste près d'une fois le corps.
        tout.resize_and_overwrite(taille_, [this](char* p, std::size_t) {
            for (std::string& bloc : blocs_) {
                std::memcpy(p, bloc.data(), bloc.size());
                p += bloc.size();
                std::string().swap(bloc);
            }
            return taille_;
        });
    }
    blocs_.clear();
    taille_ = 0;
    return tout;
}

} // namespace http::commun
