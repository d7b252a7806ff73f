/*
 * Decides whether a page may run a command, from JSON sets of permissions and from capabilities
 * that grant them to windows, views and pages. The sets are read first; each capability's
 * references are then resolved to Permission pointers, and its rule is filed under the commands
 * those permissions allow or refuse. A check looks the command up in these two tables and tests
 * the rules found against the calling page. Capabilities can also be added later through the same
 * path, so checks share a lock and an addition holds it alone.
 */
#include "coquille/permissions.hpp"

#include "coquille/origine_locale.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace coquille {
namespace {

using nlohmann::json;

// One permission may allow some commands and refuse others. The two lists feed separate tables,
// where a matching refusal outweighs a grant even when it comes from another capability.
struct Permission {
    std::vector<std::string> autorise;
    std::vector<std::string> refuse;
};

struct Ensemble {
    std::map<std::string, Permission, std::less<>> permissions;
    std::vector<std::string> defaut;
};

// Motif distant « origine/chemin* », comparé sur des URL analysées.
struct MotifDistant {
    url::Origin origine;
    std::string chemin;
};

// One capability's conditions, copied under each command it touches. locale holds when the
// capability lists no remote pattern, so a rule covers either local pages or remote ones, not
// both.
struct Regle {
    bool locale = true;
    std::vector<MotifDistant> distantes;
    std::vector<std::string> fenetres;
    std::vector<std::string> vues;
};

constexpr std::string_view cle_application = "__app-acl__";

// A missing key gives an empty list, which makes the field optional. A value that is not an array,
// or an element that is not a string, throws; depuis turns that into an error.
std::vector<std::string> liste_textes(const json& objet, const char* cle) {
    std::vector<std::string> textes;
    if (!objet.contains(cle)) {
        return textes;
    }
    const json& tableau = objet.at(cle);
    if (!tableau.is_array()) {
        throw std::invalid_argument(std::string("« ") + cle + " » doit être une liste");
    }
    for (const json& t : tableau) {
        textes.push_back(t.get<std::string>());
    }
    return textes;
}

std::optional<MotifDistant> lire_motif(std::string_view motif) {
    if (!motif.ends_with('*')) {
        return std::nullopt;
    }
    auto base = url::parse(motif.substr(0, motif.size() - 1));
    if (!base || base->origin().opaque) {
        return std::nullopt;
    }
    return MotifDistant{base->origin(), base->pathname()};
}

bool page_locale(const url::Url& page) {
    return page.scheme() == schema_local && page.hostname() == hote_local;
}

} // namespace

// The star stands for any run of characters, even an empty one, and the whole text must match.
// With "a*c" and "abcc", the star first takes nothing, then "b"; the first "c" matches but leaves
// text over, so the star grows to "bc" and the last "c" completes the match.
bool globe_correspond(std::string_view motif, std::string_view texte) {
    // Correspondance gloutonne avec retour sur la dernière étoile.
    std::size_t m = 0, t = 0, etoile = std::string_view::npos, reprise = 0;
    while (t < texte.size()) {
        if (m < motif.size() && motif[m] == '*') {
            etoile = m++;
            reprise = t;
        } else if (m < motif.size() && motif[m] == texte[t]) {
            ++m;
            ++t;
        } else if (etoile != std::string_view::npos) {
            // The last star swallows one more character and the pattern resumes just after it.
            // Earlier stars need no second try, since the last one can absorb whatever they would
            // have taken.
            m = etoile + 1;
            t = ++reprise;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars, which may match nothing, can remain in the pattern.
    while (m < motif.size() && motif[m] == '*') {
        ++m;
    }
    return m == motif.size();
}

namespace {

void ajouter_sans_doublon(std::vector<const Permission*>& liste,
                          const std::vector<const Permission*>& ajout) {
    for (const Permission* p : ajout) {
        if (std::find(liste.begin(), liste.end(), p) == liste.end()) {
            liste.push_back(p);
        }
    }
}

} // namespace

// Held through a pointer because a mutex cannot move while the table can. ensembles is filled
// before the first capability is resolved and not changed afterwards, so the Permission pointers
// taken from it stay valid.
struct TablePermissions::Donnees {
    std::map<std::string, Ensemble, std::less<>> ensembles;
    mutable std::shared_mutex verrou;
    std::set<std::string, std::less<>> capacites;
    std::map<std::string, std::vector<Regle>, std::less<>> autorisations;
    std::map<std::string, std::vector<Regle>, std::less<>> refus;
    // Commands named by a permission, allowed or refused, even if no capability grants it. It only
    // picks the wording of a refusal.
    std::set<std::string> connues;

    // Défauts déjà résolus, par ensemble : chacun ne l'est qu'une fois par capacité, sans
    // quoi des défauts imbriqués se déplient de façon exponentielle.
    using Resolus = std::map<std::string, std::vector<const Permission*>, std::less<>>;

    // Permissions désignées par `reference`, vue depuis l'ensemble `contexte`, sans doublon.
    std::expected<std::vector<const Permission*>, std::string> resoudre(std::string_view reference,
                                                                        std::string_view contexte,
                                                                        Resolus& resolus,
                                                                        int profondeur = 0) const {
        // A default enters resolus only once fully resolved, so two sets that name each other's
        // default would recurse without end. Depths 0 to 16 are accepted; the next one reports a
        // loop.
        if (profondeur > 16) {
            return std::unexpected("Permissions en boucle autour de « " + std::string(reference) +
                                   " ».");
        }
        std::string_view cle = contexte;
        std::string_view nom = reference;
        // La clé la plus longue qui préfixe la référence (« core:app:default »).
        std::size_t meilleure = 0;
        for (const auto& [k, e] : ensembles) {
            // With sets "core" and "core:app", the reference "core:app:default" first matches
            // "core", then the longer "core:app", leaving the name "default". Requiring more than
            // one character beyond the key keeps the index in range and the name non-empty. With
            // no matching prefix, the whole reference is looked up in contexte.
            if (k.size() > meilleure && reference.size() > k.size() + 1 &&
                reference.starts_with(k) && reference[k.size()] == ':') {
                meilleure = k.size();
                cle = k;
                nom = reference.substr(k.size() + 1);
            }
        }
        auto ensemble = ensembles.find(cle);
        if (ensemble == ensembles.end()) {
            return std::unexpected("Ensemble de permissions inconnu : « " + std::string(cle) +
                                   " ».");
        }
        std::vector<const Permission*> trouvees;
        if (nom == "default") {
            if (const auto fait = resolus.find(cle); fait != resolus.end()) {
                return fait->second;
            }
            // References inside a default are read from that set's own point of view, so a bare
            // name there means a permission of the same set, not of the application.
            for (const std::string& r : ensemble->second.defaut) {
                auto sous = resoudre(r, cle, resolus, profondeur + 1);
                if (!sous) {
                    return sous;
                }
                ajouter_sans_doublon(trouvees, *sous);
            }
            resolus.emplace(cle, trouvees);
            return trouvees;
        }
        auto permission = ensemble->second.permissions.find(nom);
        if (permission == ensemble->second.permissions.end()) {
            return std::unexpected("Permission inconnue : « " + std::string(reference) + " ».");
        }
        trouvees.push_back(&permission->second);
        return trouvees;
    }

    // Takes no lock itself: ajouter_capacite holds it exclusively, and depuis works on a table
    // nobody else can see yet.
    std::expected<void, std::string> ajouter(const Capacite& capacite) {
        if (capacites.contains(capacite.identifiant)) {
            return std::unexpected("La capacité « " + capacite.identifiant + " » existe déjà.");
        }
        Regle regle{capacite.distantes.empty(), {}, capacite.fenetres, capacite.vues};
        for (const std::string& motif : capacite.distantes) {
            auto lu = lire_motif(motif);
            if (!lu) {
                return std::unexpected("Motif d'URL illisible : « " + motif + " ».");
            }
            regle.distantes.push_back(std::move(*lu));
        }
        std::vector<const Permission*> accordees;
        Resolus resolus;
        for (const std::string& reference : capacite.permissions) {
            auto resolues = resoudre(reference, cle_application, resolus);
            if (!resolues) {
                return std::unexpected(resolues.error());
            }
            ajouter_sans_doublon(accordees, *resolues);
        }
        // Rien n'est ajouté tant que tout n'est pas résolu.
        capacites.insert(capacite.identifiant);
        // A command reached through two permissions receives the rule twice; the result is the
        // same, since a check stops at the first match.
        for (const Permission* p : accordees) {
            for (const std::string& c : p->autorise) {
                autorisations[c].push_back(regle);
            }
            for (const std::string& c : p->refuse) {
                refus[c].push_back(regle);
            }
        }
        return {};
    }
};

namespace {

// The keys "ensemble", "permissions" and each "identifiant" are mandatory and throw when absent.
// Duplicate names throw too instead of letting the first or last one win.
void lire_ensemble(const json& objet, std::map<std::string, Ensemble, std::less<>>& ensembles,
                   std::set<std::string>& connues) {
    Ensemble ensemble;
    ensemble.defaut = liste_textes(objet, "defaut");
    for (const json& p : objet.at("permissions")) {
        Permission permission{liste_textes(p, "autorise"), liste_textes(p, "refuse")};
        // The command names must be copied before permission is moved into the map below, which
        // empties its lists.
        connues.insert(permission.autorise.begin(), permission.autorise.end());
        connues.insert(permission.refuse.begin(), permission.refuse.end());
        if (!ensemble.permissions
                 .emplace(p.at("identifiant").get<std::string>(), std::move(permission))
                 .second) {
            throw std::invalid_argument("permission en double");
        }
    }
    if (!ensembles.emplace(objet.at("ensemble").get<std::string>(), std::move(ensemble)).second) {
        throw std::invalid_argument("ensemble en double");
    }
}

Capacite lire_capacite(const json& objet) {
    return Capacite{objet.at("identifiant").get<std::string>(), liste_textes(objet, "fenetres"),
                    liste_textes(objet, "vues"), liste_textes(objet, "distantes"),
                    liste_textes(objet, "permissions")};
}

} // namespace

TablePermissions::TablePermissions(std::unique_ptr<Donnees> donnees)
    : donnees_(std::move(donnees)) {}
// The move operations and the destructor are defined here, where Donnees is complete, as
// unique_ptr needs in order to delete it.
TablePermissions::TablePermissions(TablePermissions&&) noexcept = default;
TablePermissions& TablePermissions::operator=(TablePermissions&&) noexcept = default;
TablePermissions::~TablePermissions() = default;

std::expected<TablePermissions, std::string>
TablePermissions::depuis(const std::vector<std::string>& ensembles,
                         const std::vector<std::string>& capacites) {
    auto donnees = std::make_unique<Donnees>();
    // Capabilities wait here until every text has been read, then are added in order. The first
    // failure gives up the whole table, so the caller gets either a complete table or an error.
    std::vector<Capacite> lues;
    try {
        for (const std::string& texte : ensembles) {
            json document = json::parse(texte);
            if (document.is_array()) {
                for (const json& e : document) {
                    lire_ensemble(e, donnees->ensembles, donnees->connues);
                }
            } else {
                lire_ensemble(document, donnees->ensembles, donnees->connues);
            }
        }
        for (const std::string& texte : capacites) {
            lues.push_back(lire_capacite(json::parse(texte)));
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Table des permissions illisible : ") + e.what());
    }
    for (const Capacite& c : lues) {
        if (auto ajout = donnees->ajouter(c); !ajout) {
            return std::unexpected(ajout.error());
        }
    }
    return TablePermissions(std::move(donnees));
}

std::expected<void, std::string> TablePermissions::ajouter_capacite(const Capacite& capacite) {
    std::unique_lock verrou(donnees_->verrou);
    return donnees_->ajouter(capacite);
}

// Returns a copy made under the lock, so the caller can walk it while capabilities are being
// added.
std::set<std::string> TablePermissions::commandes_connues() const {
    std::shared_lock verrou(donnees_->verrou);
    return donnees_->connues;
}

std::expected<void, std::string> TablePermissions::verifier(std::string_view commande,
                                                            const ContexteAppel& contexte) const {
    const auto page = url::parse(contexte.url_page);
    // An address that cannot be parsed matches no rule, so the call ends up refused.
    auto correspond = [&](const Regle& r) {
        if (!page) {
            return false;
        }
        bool contexte_ok = false;
        if (r.locale) {
            contexte_ok = page_locale(*page);
        } else {
            const url::Origin origine = page->origin();
            const std::string chemin = page->pathname();
            for (const MotifDistant& m : r.distantes) {
                // Origins must be equal and the path is a plain text prefix: "/app/" covers
                // "/app/x" but not "/application", while a pattern written "/app*" covers both.
                contexte_ok = contexte_ok || (origine == m.origine && chemin.starts_with(m.chemin));
            }
        }
        auto globes = [](const std::vector<std::string>& motifs, const std::string& texte) {
            for (const std::string& m : motifs) {
                if (globe_correspond(m, texte)) {
                    return true;
                }
            }
            return false;
        };
        // The two lists treat emptiness differently: without windows a rule matches nothing,
        // whereas without views it applies to every view of the matching windows.
        return contexte_ok && globes(r.fenetres, contexte.fenetre) &&
               (r.vues.empty() || globes(r.vues, contexte.vue));
    };
    auto une = [&](const auto& table) {
        auto regles = table.find(commande);
        if (regles == table.end()) {
            return false;
        }
        for (const Regle& r : regles->second) {
            if (correspond(r)) {
                return true;
            }
        }
        return false;
    };

    std::shared_lock verrou(donnees_->verrou);
    // A refusal wins whatever the order of addition, but only if its own rule matches this call:
    // one limited to window "a" does not block a command granted to window "b".
    if (une(donnees_->autorisations) && !une(donnees_->refus)) {
        return {};
    }
    const bool connue = donnees_->connues.contains(std::string(commande));
    return std::unexpected("Command " + std::string(commande) +
                           (connue ? " not allowed by ACL" : " not found"));
}

} // namespace coquille
