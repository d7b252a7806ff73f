#pragma once
// Le registre des fenêtres, commun aux coquilles : étiquette → fenêtre, refus d'une
// étiquette déjà prise, destruction sur le fil d'interface, « la dernière fenêtre
// fermée finit la boucle avec le statut 0 » et la mémoire des fenêtres écrite à la
// sortie. La plateforme construit ses fenêtres et finit sa boucle ; le reste est ici.
//
// Fils : le registre n'est touché que sur le fil d'interface ; creer_fenetre et trouver
// y portent leur travail depuis les autres fils (FilInterface::executer).

#include "coquille/etat_fenetres.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/fil_interface.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace coquille {

// Une fenêtre telle qu'une plateforme la fait vivre ; le registre en tient la poignée.
class FenetreTenue : public Fenetre, public std::enable_shared_from_this<FenetreTenue> {
public:
    // Fil d'interface, une fois inscrite au registre : la fenêtre native, sa place
    // (mémoire des fenêtres) et la première page. Échec : la fenêtre est retirée.
    virtual std::expected<void, std::string> demarrer() = 0;
    // Ce que la mémoire des fenêtres retient à la sortie ; nullptr quand la fenêtre
    // native n'existe plus.
    virtual GeometrieFenetre* geometrie_ouverte() = 0;
};

// Base d'une fenêtre de la plateforme W : ses poignées sur elle-même sont à son type.
template <class W> class FenetreDe : public FenetreTenue {
public:
    std::shared_ptr<W> shared_from_this() {
        return std::static_pointer_cast<W>(FenetreTenue::shared_from_this());
    }
    std::weak_ptr<W> weak_from_this() {
        return std::static_pointer_cast<W>(FenetreTenue::weak_from_this().lock());
    }
};

// Ce que le registre demande à la plateforme, sur le fil d'interface.
class PlateformeFenetres {
public:
    virtual ~PlateformeFenetres() = default;
    // La fenêtre, construite mais pas encore démarrée.
    virtual std::unique_ptr<FenetreTenue> construire(DescriptionFenetre description) = 0;
    // Demande la fin de la boucle d'événements avec ce statut.
    virtual void quitter(int code) = 0;
};

class RegistreFenetres final : public Fenetres {
public:
    RegistreFenetres(PlateformeFenetres& plateforme, FilInterface fil);
    ~RegistreFenetres() override;
    RegistreFenetres(const RegistreFenetres&) = delete;
    RegistreFenetres& operator=(const RegistreFenetres&) = delete;

    // Fenetres. Une tâche de fond peut lâcher la dernière poignée d'une fenêtre : elle
    // n'est détruite que sur le fil d'interface.
    std::expected<std::shared_ptr<Fenetre>, std::string>
    creer_fenetre(DescriptionFenetre description) override;
    std::shared_ptr<Fenetre> trouver(std::string_view label) override;

    // Fil d'interface : la fenêtre inscrite sous cette étiquette, ou nullptr.
    FenetreTenue* tenue(std::string_view label) const;
    // Fil d'interface : chaque fenêtre inscrite, dans l'ordre des étiquettes.
    void pour_chaque(const std::function<void(FenetreTenue&)>& faire) const;

    // Fil d'interface : la fenêtre native de cette étiquette a disparu. La fenêtre est
    // retirée et libérée après l'événement en cours ; si c'était la dernière, la boucle
    // finit avec le statut 0.
    void fenetre_detruite(std::string_view label);

    // Mémoire des fenêtres sur ce fichier (lu maintenant).
    void installer_memoire(std::filesystem::path fichier);
    MemoireFenetres* memoire() { return memoire_ ? &*memoire_ : nullptr; }
    // Sortie ordonnée : la mémoire retient les fenêtres encore ouvertes et s'écrit.
    void sortie();

    // Fil d'interface : retire et détruit toutes les fenêtres (fin de la coquille).
    void vider();

private:
    PlateformeFenetres& plateforme_;
    FilInterface fil_;
    std::optional<MemoireFenetres> memoire_;
    std::map<std::string, std::shared_ptr<FenetreTenue>, std::less<>> fenetres_;
};

} // namespace coquille
