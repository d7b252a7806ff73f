#include "serveur/reglages.hpp"

#include "configuration/configuration.hpp"
#include "serveur/adresse.hpp"
#include "serveur/json_strict.hpp"
#include "systeme/fichiers.hpp"

#include <array>
#include <system_error>

namespace serveur {

namespace {

constexpr std::array<std::string_view, 2> cles_registre = {"SOFTWARE\\Policies\\Tessarin\\Planivo",
                                                           "SOFTWARE\\Tessarin\\Planivo"};

// Au-delà, un fichier de réglages n'en est pas un : il compte comme absent.
constexpr std::size_t taille_max_reglages = 1u << 20;

// Un fichier absent, illisible, trop grand ou qui n'est pas un fichier ordinaire
// (dossier, tube nommé…) : rien.
std::optional<std::string> lire_fichier(const std::filesystem::path& chemin) {
    auto contenu = systeme::lire_fichier(chemin, taille_max_reglages);
    if (!contenu) {
        return std::nullopt;
    }
    return std::move(*contenu);
}

// Chaque valeur est cherchée à part, clé par clé ; nullopt si le registre ne donne rien.
std::optional<ReglagesDuPoste> poste_depuis_registre(const systeme::Registre& registre) {
    std::vector<std::unique_ptr<systeme::CleRegistre>> ouvertes;
    for (auto chemin : cles_registre) {
        if (auto cle = registre.ouvrir_machine(chemin)) {
            ouvertes.push_back(std::move(cle));
        }
    }
    ReglagesDuPoste poste;
    for (const auto& cle : ouvertes) {
        if (!poste.serveur) {
            if (auto v = cle->lire("Serveur")) {
                poste.serveur = systeme::lire_texte(*v);
            }
        }
        if (!poste.verrouillerServeur) {
            if (auto v = cle->lire("VerrouillerServeur")) {
                poste.verrouillerServeur = systeme::lire_booleen(*v);
            }
        }
        if (!poste.misesAJour) {
            if (auto v = cle->lire("MisesAJour")) {
                poste.misesAJour = systeme::lire_booleen(*v);
            }
        }
    }
    if (!poste.serveur && !poste.verrouillerServeur && !poste.misesAJour) {
        return std::nullopt;
    }
    return poste;
}

// Un membre connu : absent ou null = non défini ; mauvais type = fichier entier refusé.
template <typename T>
bool membre(const nlohmann::json& objet, const char* nom, std::optional<T>& sortie) {
    const auto it = objet.find(nom);
    if (it == objet.end() || it->is_null()) {
        return true;
    }
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) {
            return false;
        }
    } else {
        if (!it->is_string()) {
            return false;
        }
    }
    sortie = it->get<T>();
    return true;
}

std::optional<ReglagesDuPoste> poste_depuis_fichier(const systeme::DossiersConnus& dossiers) {
    const auto machine = dossiers.donnees_machine();
    if (!machine) {
        return std::nullopt;
    }
    const auto contenu = lire_fichier(*machine / "Tessarin" / "Planivo" / "configuration.json");
    if (!contenu) {
        return std::nullopt;
    }
    // Autant de U+FEFF en tête qu'un éditeur en a laissé.
    std::string_view texte = *contenu;
    while (texte.starts_with("\xEF\xBB\xBF")) {
        texte.remove_prefix(3);
    }
    const auto json =
        detail::lire_objet_strict(texte, {"serveur", "verrouillerServeur", "misesAJour"});
    if (!json) {
        return std::nullopt;
    }
    ReglagesDuPoste poste;
    if (!membre(*json, "serveur", poste.serveur) ||
        !membre(*json, "verrouillerServeur", poste.verrouillerServeur) ||
        !membre(*json, "misesAJour", poste.misesAJour)) {
        return std::nullopt;
    }
    return poste;
}

std::optional<std::filesystem::path> dossier_personnel(const systeme::DossiersConnus& dossiers) {
    const auto itinerant = dossiers.donnees_itinerantes();
    if (!itinerant) {
        return std::nullopt;
    }
    return *itinerant / std::string(configuration::identifiant);
}

std::optional<ChoixPersonnel> lire_choix_personnel(const systeme::DossiersConnus& dossiers) {
    const auto dossier = dossier_personnel(dossiers);
    if (!dossier) {
        return std::nullopt;
    }
    const auto contenu = lire_fichier(*dossier / "serveur.json");
    if (!contenu) {
        return std::nullopt;
    }
    const auto json = detail::lire_objet_strict(*contenu, {"serveur"});
    ChoixPersonnel choix;
    if (!json || !membre(*json, "serveur", choix.serveur)) {
        return std::nullopt;
    }
    return choix;
}

std::optional<url::Url> verifiee(const std::optional<std::string>& texte) {
    if (!texte) {
        return std::nullopt;
    }
    auto adresse = verifier_adresse(*texte);
    if (!adresse) {
        return std::nullopt;
    }
    return std::move(*adresse);
}

} // namespace

Reglages lire_reglages(const systeme::Systeme& systeme) {
    std::optional<ReglagesDuPoste> poste;
    if (systeme.registre) {
        poste = poste_depuis_registre(*systeme.registre);
    }
    if (!poste && systeme.dossiers) {
        poste = poste_depuis_fichier(*systeme.dossiers);
    }
    const ReglagesDuPoste p = poste.value_or(ReglagesDuPoste{});

    Reglages reglages;
    reglages.mises_a_jour = p.misesAJour.value_or(true);
    const auto adresse_poste = verifiee(p.serveur);
    if (adresse_poste && p.verrouillerServeur.value_or(false)) {
        reglages.serveur = adresse_poste;
        reglages.verrouille = true;
        return reglages;
    }
    std::optional<url::Url> adresse_personnelle;
    if (systeme.dossiers) {
        if (auto choix = lire_choix_personnel(*systeme.dossiers)) {
            adresse_personnelle = verifiee(choix->serveur);
        }
    }
    reglages.serveur = adresse_personnelle ? adresse_personnelle : adresse_poste;
    return reglages;
}

std::expected<void, std::string> enregistrer_choix_personnel(const systeme::Systeme& systeme,
                                                             const url::Url& adresse) {
    const auto dossier = systeme.dossiers ? dossier_personnel(*systeme.dossiers) : std::nullopt;
    if (!dossier) {
        return std::unexpected(
            std::string("Le dossier des données de l'application est introuvable."));
    }
    std::error_code erreur;
    std::filesystem::create_directories(*dossier, erreur);
    if (erreur) {
        return std::unexpected(erreur.message());
    }
    const std::string contenu =
        "{\n  \"serveur\": " + nlohmann::json(adresse.href()).dump() + "\n}";

    // Fichier temporaire dans le même dossier puis renommage : jamais de serveur.json tronqué.
    if (auto ecrit = systeme::remplacer_fichier(*dossier / "serveur.json", contenu); !ecrit) {
        return std::unexpected("Impossible d'enregistrer l'adresse : " + ecrit.error().message());
    }
    return {};
}

} // namespace serveur
