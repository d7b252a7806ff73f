/*
 * Keeps a label-to-window map holding a shared handle on each window, and ties window destruction
 * to the interface thread. Creation and lookup run their work there and wait for its result; the
 * other methods touch the map directly, so their caller must already be on that thread. A window
 * leaves the map by a failed start, fenetre_detruite or vider. sortie reads the map, so it has to
 * run before vider empties it.
 */
#include "coquille/registre_fenetres.hpp"

#include <utility>
#include <vector>

namespace coquille {

RegistreFenetres::RegistreFenetres(PlateformeFenetres& plateforme, FilInterface fil)
    : plateforme_(plateforme), fil_(std::move(fil)) {}

RegistreFenetres::~RegistreFenetres() {
    vider();
}

std::expected<std::shared_ptr<Fenetre>, std::string>
RegistreFenetres::creer_fenetre(DescriptionFenetre description) {
    return fil_.executer([this,
                          &description]() -> std::expected<std::shared_ptr<Fenetre>, std::string> {
        if (fenetres_.contains(description.label)) {
            return std::unexpected("Une fenêtre porte déjà l'étiquette " + description.label + ".");
        }
        // Copied first: description is moved into construire below, while the label is still
        // needed as the key.
        const std::string label = description.label;
        // Détruite sur le fil d'interface, après le travail en cours quand la dernière
        // poignée tombe ailleurs ; sur place si la boucle ne reçoit plus rien.
        std::shared_ptr<FenetreTenue> fenetre(
            plateforme_.construire(std::move(description)).release(),
            [fil = fil_](FenetreTenue* f) {
                // Takes f back under default deletion. On the interface thread, fin deletes the
                // window as this block ends; elsewhere the posted closure owns it, so dropping the
                // closure frees it too.
                std::shared_ptr<FenetreTenue> fin(f);
                if (!fil.courant()) {
                    fil.poster([fin = std::move(fin)] {});
                }
            });
        // Registered before demarrer, so tenue already finds the window while it starts.
        fenetres_.emplace(label, fenetre);
        if (auto demarree = fenetre->demarrer(); !demarree) {
            // Starting may have removed this entry or let another window take the label; only our
            // own is erased.
            if (auto it = fenetres_.find(label); it != fenetres_.end() && it->second == fenetre) {
                fenetres_.erase(it);
            }
            return std::unexpected(demarree.error());
        }
        return fenetre;
    });
}

std::shared_ptr<Fenetre> RegistreFenetres::trouver(std::string_view label) {
    return fil_.executer([this, label]() -> std::shared_ptr<Fenetre> {
        auto it = fenetres_.find(label);
        return it == fenetres_.end() ? nullptr : it->second;
    });
}

FenetreTenue* RegistreFenetres::tenue(std::string_view label) const {
    auto it = fenetres_.find(label);
    return it == fenetres_.end() ? nullptr : it->second.get();
}

void RegistreFenetres::pour_chaque(const std::function<void(FenetreTenue&)>& faire) const {
    for (const auto& [label, fenetre] : fenetres_) {
        faire(*fenetre);
    }
}

void RegistreFenetres::fenetre_detruite(std::string_view label) {
    auto it = fenetres_.find(label);
    if (it == fenetres_.end()) {
        return;
    }
    // Libérée après l'événement en cours, qui la touche peut-être encore.
    fil_.poster([fenetre = std::move(it->second)] {});
    fenetres_.erase(it);
    // Tested after the erase: closing the only window takes the map from 1 to 0 and ends the loop.
    if (fenetres_.empty()) {
        plateforme_.quitter(0);
    }
}

void RegistreFenetres::installer_memoire(std::filesystem::path fichier) {
    memoire_.emplace(std::move(fichier));
}

void RegistreFenetres::sortie() {
    if (!memoire_) {
        return;
    }
    std::vector<std::pair<std::string, GeometrieFenetre*>> ouvertes;
    for (const auto& [label, fenetre] : fenetres_) {
        if (auto* geometrie = fenetre->geometrie_ouverte()) {
            ouvertes.emplace_back(label, geometrie);
        }
    }
    memoire_->sortie(ouvertes);
}

void RegistreFenetres::vider() {
    // Une fenêtre qui se détruit peut encore signaler sa fin : la table est déjà vide.
    auto fenetres = std::exchange(fenetres_, {});
    fenetres.clear();
}

} // namespace coquille
