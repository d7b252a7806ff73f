#pragma once
// Table des permissions du pont de commandes : qui (page locale ou URL distante,
// étiquette de fenêtre, étiquette de vue web) peut appeler quelle commande.
// La partie statique vient des fichiers de permissions/ embarqués à la
// construction ; les capacités ajoutées pendant l'exécution s'y joignent.
// Sûre entre fils (verrou propre à la table).

#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace coquille {

struct Capacite {
    std::string identifiant;
    std::vector<std::string> fenetres; // motifs d'étiquettes (« * » : toute suite de caractères)
    std::vector<std::string> vues;     // vide : toutes les vues web des fenêtres retenues
    // Vide : pages locales seulement. Sinon motifs « origine/* » des pages distantes.
    std::vector<std::string> distantes;
    std::vector<std::string> permissions; // "allow-imprimer", "core:default", "core:app:default"…
};

// D'où vient l'appel : la page appelante (son URL réelle), sa fenêtre et sa vue.
struct ContexteAppel {
    std::string fenetre;
    std::string vue;
    std::string url_page;
};

class TablePermissions {
public:
    // La table statique : ensembles de permissions et capacité embarqués.
    static std::expected<TablePermissions, std::string> statique();
    // Une table à partir de documents JSON (un par ensemble, un par capacité).
    static std::expected<TablePermissions, std::string>
    depuis(const std::vector<std::string>& ensembles, const std::vector<std::string>& capacites);

    TablePermissions(TablePermissions&&) noexcept;
    TablePermissions& operator=(TablePermissions&&) noexcept;
    ~TablePermissions();

    // Ajoute une capacité. Refus (avec son texte) : identifiant déjà pris,
    // permission inconnue, motif d'URL illisible.
    std::expected<void, std::string> ajouter_capacite(const Capacite& capacite);

    // Le contrôle de chaque appel. Refus : "Command <nom> not allowed by ACL" si une
    // permission connaît la commande, sinon "Command <nom> not found".
    std::expected<void, std::string> verifier(std::string_view commande,
                                              const ContexteAppel& contexte) const;

    // Noms des commandes qu'au moins une permission cite.
    std::set<std::string> commandes_connues() const;

private:
    struct Donnees;
    explicit TablePermissions(std::unique_ptr<Donnees> donnees);
    std::unique_ptr<Donnees> donnees_;
};

// Globes d'étiquettes : « * » remplace toute suite de caractères, le reste est littéral.
bool globe_correspond(std::string_view motif, std::string_view texte);

} // namespace coquille
