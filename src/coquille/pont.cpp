#include "coquille/pont.hpp"

#include "configuration/configuration.hpp"
#include "coquille/origine_locale.hpp"
#include "systeme/json_texte.hpp"
#include "url/url.hpp"

#include <atomic>
#include <utility>

namespace coquille {

struct Reponse::Etat {
    Rappel rappel;
    std::atomic<bool> donnee{false};
};

Reponse::Reponse(Rappel rappel) : etat_(std::make_shared<Etat>()) {
    etat_->rappel = std::move(rappel);
}

void Reponse::resoudre(nlohmann::ordered_json valeur) const {
    // exchange returns the previous value, so among racing calls only the first sees false and
    // runs the callback. The flag is set even when the callback is empty.
    if (!etat_->donnee.exchange(true) && etat_->rappel) {
        etat_->rappel(true, valeur);
    }
}

void Reponse::rejeter(std::string texte) const {
    if (!etat_->donnee.exchange(true) && etat_->rappel) {
        etat_->rappel(false, nlohmann::ordered_json(std::move(texte)));
    }
}

Pont::Pont(TablePermissions table) : table_(std::move(table)) {}

void Pont::enregistrer(GestionnaireCommandes gestionnaire) {
    // Until this has run, a permitted command that is not built in ends as "not found" in
    // recevoir.
    gestionnaire_ = std::move(gestionnaire);
}

namespace {

// Les commandes propres à la coquille : des questions sur l'application.
bool commande_coquille(const Appel& appel, const Reponse& reponse) {
    using namespace std::string_view_literals;
    const std::string& c = appel.commande;
    if (c == "app|nom"sv) {
        reponse.resoudre(std::string(configuration::nom_produit));
    } else if (c == "app|version"sv) {
        reponse.resoudre(std::string(configuration::version));
    } else if (c == "app|identifiant"sv) {
        reponse.resoudre(std::string(configuration::identifiant));
    } else if (c == "app|type_paquet"sv) {
        reponse.resoudre(std::string(configuration::type_paquet()));
    } else {
        // The response is left unanswered here, so recevoir can still offer the call to the
        // application handler.
        return false;
    }
    return true;
}

// Vrai si le texte imbrique plus de `limite` tableaux ou objets, lu sans rien construire :
// la bibliothèque JSON copie et compare ses valeurs en récursion, une par niveau.
bool trop_profond(std::string_view texte, std::size_t limite) {
    std::size_t profondeur = 0;
    bool chaine = false;
    bool echappe = false;
    for (const char c : texte) {
        // Brackets inside a string are plain text, and a quote after a backslash does not end the
        // string, so neither may change the depth.
        if (chaine) {
            if (echappe) {
                echappe = false;
            } else if (c == '\\') {
                echappe = true;
            } else if (c == '"') {
                chaine = false;
            }
        } else if (c == '"') {
            chaine = true;
        } else if (c == '[' || c == '{') {
            // With limite = 32, the 33rd bracket open at the same time brings the count to 33 and
            // stops the scan.
            if (++profondeur > limite) {
                return true;
            }
        } else if ((c == ']' || c == '}') && profondeur > 0) {
            // A stray closing bracket at depth 0 is skipped, since the unsigned counter would wrap
            // around; the parser refuses such text afterwards.
            --profondeur;
        }
    }
    return false;
}

constexpr std::string_view illisible = "Appel illisible.";

// Lecture d'un document entier, sans exception, comme les autres lecteurs JSON : un NUL
// le rend illisible (la bibliothèque s'y arrêterait et ignorerait la suite), un nombre
// au-delà du plus grand double y est ramené.
std::expected<nlohmann::json, std::string> lire(std::string_view texte) {
    if (trop_profond(texte, profondeur_maximale)) {
        return std::unexpected("Appel refusé : arguments trop imbriqués.");
    }
    const auto prepare = systeme::preparer_json(texte);
    if (!prepare) {
        return std::unexpected(std::string(illisible));
    }
    auto valeur = nlohmann::json::parse(*prepare, nullptr, false);
    if (valeur.is_discarded() || !valeur.is_object()) {
        return std::unexpected(std::string(illisible));
    }
    return valeur;
}

template <typename T> T* membre(nlohmann::json& objet, const char* nom) {
    const auto it = objet.find(nom);
    return it == objet.end() ? nullptr : it->get_ptr<T*>();
}

} // namespace

bool page_locale(std::string_view url) {
    // Lue comme la lit la table des permissions, mais par le seul schéma : aucune
    // écriture de l'hôte (port, identifiant, chemin vide) n'y échappe.
    const auto page = url::parse(url);
    // An address that does not parse counts as local, which is the stricter answer for
    // decoder_appel: coming from a sub-frame, it is refused.
    return !page || page->scheme() == schema_local;
}

std::expected<Appel, std::string> decoder_appel(std::string_view message,
                                                std::string_view fenetre) {
    auto tampon = lire(message);
    if (!tampon) {
        return std::unexpected(std::move(tampon.error()));
    }
    auto* texte = membre<nlohmann::json::string_t>(*tampon, "appel");
    auto* url = membre<nlohmann::json::string_t>(*tampon, "url");
    const auto* haut = membre<nlohmann::json::boolean_t>(*tampon, "haut");
    if (texte == nullptr || url == nullptr || haut == nullptr) {
        return std::unexpected(std::string(illisible));
    }
    auto interieur = lire(*texte);
    if (!interieur) {
        return std::unexpected(std::move(interieur.error()));
    }
    auto* commande = membre<nlohmann::json::string_t>(*interieur, "commande");
    if (commande == nullptr) {
        return std::unexpected(std::string(illisible));
    }
    // Un NUL couperait le texte du refus là où la coquille le passe en chaîne C : le nom
    // est cité en entier, le NUL écrit comme la page l'a écrit.
    if (commande->find('\0') != std::string::npos) {
        std::string cite;
        for (const char c : *commande) {
            cite += c == '\0' ? std::string("\\u0000") : std::string(1, c);
        }
        return std::unexpected("Command " + cite + " not found");
    }
    Appel appel;
    appel.commande = std::move(*commande);
    if (const auto it = interieur->find("arguments"); it != interieur->end()) {
        if (!it->is_object()) {
            return std::unexpected("Les arguments d'une commande sont un objet.");
        }
        appel.arguments = std::move(*it);
    }
    appel.contexte.fenetre = fenetre;
    appel.contexte.vue = fenetre;
    appel.contexte.url_page = std::move(*url);
    // Une page locale n'a de droits que dans le cadre de tête : encadrée, elle ne parle
    // pas au nom de l'application.
    if (!*haut && page_locale(appel.contexte.url_page)) {
        return std::unexpected("Command " + appel.commande + " not allowed by ACL");
    }
    return appel;
}

void Pont::recevoir_message(std::string_view message, std::string_view fenetre,
                            const Reponse& reponse) {
    auto appel = decoder_appel(message, fenetre);
    if (!appel) {
        reponse.rejeter(std::move(appel.error()));
        return;
    }
    recevoir(*appel, reponse);
}

void Pont::recevoir(const Appel& appel, const Reponse& reponse) {
    // Checked before any dispatch, so the built-in commands need a permission too.
    if (auto accord = table_.verifier(appel.commande, appel.contexte); !accord) {
        reponse.rejeter(std::move(accord.error()));
        return;
    }
    if (commande_coquille(appel, reponse)) {
        return;
    }
    // True means the handler has taken the call and answers through reponse, possibly later, so
    // nothing more is sent here.
    if (gestionnaire_ && gestionnaire_(appel, reponse)) {
        return;
    }
    reponse.rejeter("Command " + appel.commande + " not found");
}

} // namespace coquille
