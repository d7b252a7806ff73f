/*
 * Keeps each window's geometry by label, from one run to the next. The constructor loads the JSON
 * file into a map, fenetre_creee applies an entry to a new window, and the move and close events
 * update the map. Only sortie writes it back to disk. The map is shared under one mutex, and
 * restoring a window happens outside it because the window's own events may call back in.
 */
#include "coquille/etat_fenetres.hpp"

#include "systeme/fichiers.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace coquille {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Au-delà, ce n'est pas un fichier que nous avons écrit : rien n'est restauré.
constexpr std::size_t taille_max_fichier = 1u << 20;

// Refuses a missing key, a fraction such as 800.0 and a value outside T. The parser stores
// non-negative integers as unsigned, hence two branches: 4294967295 fits a uint32_t but not an
// int32_t, and -1 takes the signed branch, where it is refused for a uint32_t. The output is
// untouched on failure.
template <typename T> bool lire_entier(const json& objet, const char* cle, T& sortie) {
    auto champ = objet.find(cle);
    if (champ == objet.end() || !champ->is_number_integer()) {
        return false;
    }
    if (champ->is_number_unsigned()) {
        const auto v = champ->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return false;
        }
        sortie = static_cast<T>(v);
        return true;
    }
    const auto v = champ->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return false;
    }
    sortie = static_cast<T>(v);
    return true;
}

bool lire_booleen(const json& objet, const char* cle, bool& sortie) {
    auto champ = objet.find(cle);
    if (champ == objet.end() || !champ->is_boolean()) {
        return false;
    }
    sortie = champ->get<bool>();
    return true;
}

bool sur_un_moniteur(std::int64_t x, std::int64_t y, const std::vector<Moniteur>& moniteurs) {
    for (const Moniteur& m : moniteurs) {
        // The far edges are excluded: a 1920-wide screen at x = 0 covers 0 to 1919. The sum is
        // done in 64 bits because x plus the width may exceed 32.
        if (x >= m.x && x < std::int64_t{m.x} + m.largeur && y >= m.y &&
            y < std::int64_t{m.y} + m.hauteur) {
            return true;
        }
    }
    return false;
}

// Un coin au moins du rectangle retenu est sur un écran présent.
bool visible_sur_un_moniteur(std::int32_t x, std::int32_t y, std::uint32_t l, std::uint32_t h,
                             const std::vector<Moniteur>& moniteurs) {
    // For a window of 800 × 600 at (-100, 50) and one screen of 1920 × 1080 at the origin, the top
    // left corner is outside but the top right, (700, 50), is inside, so the position is kept.
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> coins{
        {{x, y},
         {std::int64_t{x} + l, y},
         {x, std::int64_t{y} + h},
         {std::int64_t{x} + l, std::int64_t{y} + h}}};
    for (const auto& [cx, cy] : coins) {
        if (sur_un_moniteur(cx, cy, moniteurs)) {
            return true;
        }
    }
    return false;
}

// Taille retenue ramenée à ce que les écrans présents peuvent montrer (le plus grand) et à
// ce qu'une plateforme accepte (un entier signé) : un fichier peut dire 4294967295.
std::pair<std::uint32_t, std::uint32_t> taille_possible(std::uint32_t l, std::uint32_t h,
                                                        const std::vector<Moniteur>& moniteurs) {
    std::uint32_t max_l = std::numeric_limits<std::int32_t>::max();
    std::uint32_t max_h = max_l;
    // Width and height are maximised separately: screens of 1920 × 1080 and 1080 × 1920 allow 1920
    // × 1920. With no screen listed, only the signed integer limit applies.
    if (!moniteurs.empty()) {
        max_l = 0;
        max_h = 0;
        for (const Moniteur& m : moniteurs) {
            max_l = std::max(max_l, m.largeur);
            max_h = std::max(max_h, m.hauteur);
        }
        max_l = std::min<std::uint32_t>(max_l, std::numeric_limits<std::int32_t>::max());
        max_h = std::min<std::uint32_t>(max_h, std::numeric_limits<std::int32_t>::max());
    }
    return {std::min(l, max_l), std::min(h, max_h)};
}

} // namespace

std::string ecrire_etats(const Entrees& entrees) {
    // An ordered object keeps the fields in the order they are added; the plain json type would
    // sort them by name.
    ordered_json document = ordered_json::object();
    for (const auto& [label, e] : entrees) {
        ordered_json champs;
        champs["width"] = e.width;
        champs["height"] = e.height;
        champs["x"] = e.x;
        champs["y"] = e.y;
        champs["prev_x"] = e.prev_x;
        champs["prev_y"] = e.prev_y;
        champs["maximized"] = e.maximized;
        champs["visible"] = e.visible;
        champs["decorated"] = e.decorated;
        champs["fullscreen"] = e.fullscreen;
        document[label] = std::move(champs);
    }
    return document.dump(2);
}

std::expected<Entrees, std::string> lire_etats(std::string_view texte) {
    // Le lexer prendrait un NUL pour la fin du texte ; aucun JSON valide n'en contient.
    if (texte.find('\0') != std::string_view::npos) {
        return std::unexpected("Fichier de l'état des fenêtres illisible.");
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, tested just
    // below.
    const json document = json::parse(texte.begin(), texte.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected("Fichier de l'état des fenêtres illisible.");
    }
    Entrees entrees;
    for (const auto& [label, valeur] : document.items()) {
        EntreeFenetre e;
        // All or nothing: the first bad field of one entry rejects the whole file, so no half-read
        // entry is ever restored. Unknown extra fields are ignored.
        if (!valeur.is_object() || !lire_entier(valeur, "width", e.width) ||
            !lire_entier(valeur, "height", e.height) || !lire_entier(valeur, "x", e.x) ||
            !lire_entier(valeur, "y", e.y) || !lire_entier(valeur, "prev_x", e.prev_x) ||
            !lire_entier(valeur, "prev_y", e.prev_y) ||
            !lire_booleen(valeur, "maximized", e.maximized) ||
            !lire_booleen(valeur, "visible", e.visible) ||
            !lire_booleen(valeur, "decorated", e.decorated) ||
            !lire_booleen(valeur, "fullscreen", e.fullscreen)) {
            return std::unexpected("Entrée « " + label + " » illisible dans l'état des fenêtres.");
        }
        entrees.emplace(label, e);
    }
    return entrees;
}

MemoireFenetres::MemoireFenetres(std::filesystem::path fichier) : fichier_(std::move(fichier)) {
    // Absent, trop grand, dossier ou tube nommé : rien n'est restauré, le départ continue.
    const auto texte = systeme::lire_fichier(fichier_, taille_max_fichier);
    if (!texte) {
        return;
    }
    // On failure the map stays empty, and the next successful sortie() replaces the file with this
    // run's windows alone.
    if (auto lues = lire_etats(*texte)) {
        entrees_ = std::move(*lues);
    }
}

// The caller must already hold verrou_: the mutex is not recursive, so locking here would
// deadlock.
void MemoireFenetres::retenir(std::string_view label, const GeometrieFenetre& fenetre,
                              std::optional<bool> visible) {
    // Leaves an existing entry as it is, which the comparison with the old position below depends
    // on.
    auto [it, nouvelle] = entrees_.try_emplace(std::string(label));
    EntreeFenetre& e = it->second;
    const auto [x, y] = fenetre.position();
    // Une entrée vierge n'a pas de position antérieure à garder.
    if (nouvelle || e.vierge()) {
        e.prev_x = x;
        e.prev_y = y;
    } else if (x != e.x || y != e.y) {
        // Only a real move shifts the previous position. Going from x = 100 to 300 stores prev_x =
        // 100; retaining the window again at 300 keeps that 100 instead of overwriting it with
        // 300.
        e.prev_x = e.x;
        e.prev_y = e.y;
    }
    e.x = x;
    e.y = y;
    std::tie(e.width, e.height) = fenetre.taille();
    e.maximized = fenetre.agrandie();
    e.fullscreen = fenetre.plein_ecran();
    e.decorated = fenetre.decoree();
    e.visible = visible.value_or(fenetre.visible());
}

void MemoireFenetres::fenetre_creee(std::string_view label, GeometrieFenetre& fenetre) {
    std::optional<EntreeFenetre> retenue;
    {
        std::lock_guard verrou(verrou_);
        auto it = entrees_.find(label);
        if (it == entrees_.end() || it->second.vierge()) {
            // Retenue avant d'être montrée, hors du verrou : elle est déjà visible
            // pour la mémoire.
            retenir(label, fenetre, true);
        } else {
            // A copy, since the entry may change once the lock is released, notably through the
            // move events set off by the calls below.
            retenue = it->second;
        }
    }
    // La fenêtre est manipulée hors du verrou : ses événements peuvent revenir ici.
    if (!retenue) {
        fenetre.montrer_et_focaliser();
        return;
    }
    const EntreeFenetre& e = *retenue;
    fenetre.decorer(e.decorated);
    // For a maximised window, x and y may be those of the maximised state. If it stood at (200,
    // 150) and maximising moved it to (0, 0), prev_x and prev_y hold (200, 150), so it is placed
    // there before being maximised again.
    const std::int32_t x = e.maximized ? e.prev_x : e.x;
    const std::int32_t y = e.maximized ? e.prev_y : e.y;
    // If no corner falls on a present screen, for instance after one was unplugged, the position
    // is skipped and the window stays where the platform put it.
    if (visible_sur_un_moniteur(x, y, e.width, e.height, fenetre.moniteurs())) {
        fenetre.placer(x, y);
    }
    // A zero dimension, from the file or from the screens, skips the resize.
    if (const auto [l, h] = taille_possible(e.width, e.height, fenetre.moniteurs());
        l > 0 && h > 0) {
        fenetre.redimensionner(l, h);
    }
    // Maximised takes precedence: the full-screen flag is applied only to a window that is not
    // maximised.
    if (e.maximized) {
        fenetre.agrandir();
    } else {
        fenetre.mettre_plein_ecran(e.fullscreen);
    }
    // Une entrée « pas visible » ne cache pas la fenêtre : sans elle, rien ne
    // permettrait jamais de la revoir.
    if (e.visible) {
        fenetre.montrer_et_focaliser();
    } else {
        fenetre.montrer();
    }
}

void MemoireFenetres::fenetre_deplacee(std::string_view label, GeometrieFenetre& fenetre) {
    const auto [x, y] = fenetre.position();
    std::lock_guard verrou(verrou_);
    auto it = entrees_.find(label);
    // Without an entry the full state is retained; otherwise only the position changes here, and
    // the size and flags wait for closing or exit.
    if (it == entrees_.end()) {
        retenir(label, fenetre);
        return;
    }
    EntreeFenetre& e = it->second;
    if (x != e.x || y != e.y) {
        e.prev_x = e.x;
        e.prev_y = e.y;
        e.x = x;
        e.y = y;
    }
}

void MemoireFenetres::fenetre_fermee(std::string_view label, GeometrieFenetre& fenetre) {
    std::lock_guard verrou(verrou_);
    // The entry outlives the window, so another one created later under the same label takes its
    // place and size.
    retenir(label, fenetre);
}

void MemoireFenetres::sortie(
    const std::vector<std::pair<std::string, GeometrieFenetre*>>& ouvertes) {
    std::string texte;
    {
        std::lock_guard verrou(verrou_);
        for (const auto& [label, fenetre] : ouvertes) {
            // Null pointers are skipped; their label keeps whatever entry it already had.
            if (fenetre) {
                retenir(label, *fenetre);
            }
        }
        // The text is built under the lock, but the disk work below runs without it. The path
        // needs no lock, as it does not change after construction.
        texte = ecrire_etats(entrees_);
    }
    std::error_code erreur;
    std::filesystem::create_directories(fichier_.parent_path(), erreur);
    // Écriture silencieuse : un échec laisse l'ancien fichier tel quel.
    (void)systeme::remplacer_fichier(fichier_, texte);
}

Entrees MemoireFenetres::entrees() const {
    std::lock_guard verrou(verrou_);
    // Returns a copy made under the lock, so the caller can read it while events go on changing
    // the map.
    return entrees_;
}

} // namespace coquille
