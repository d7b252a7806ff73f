/*
 * Works out which server address and update setting apply on this machine, and records why each
 * source was kept or dropped. examiner_reglages takes the machine's settings from the registry or,
 * when that yields nothing, from the machine's file; it then reads the user's own file unless a
 * valid machine address is locked. Each reader fills its part of the shared Constat, with a reason
 * when something is not used, and addresses go through verifiee before they count. lire_reglages
 * returns just the resulting settings. enregistrer_choix_personnel writes the user's file, at the
 * path from which it is read back.
 */
#include "serveur/reglages.hpp"

#include "caracteres/caracteres.hpp"
#include "configuration/configuration.hpp"
#include "serveur/adresse.hpp"
#include "serveur/json_strict.hpp"
#include "systeme/fichiers.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace serveur {

namespace {

// The order is the priority: a value given by the first key hides the same value in the second.
constexpr std::array<std::string_view, 2> cles_registre = {cle_politique, cle_logiciel};

const std::string source_registre = "registre";
const std::string source_poste = "fichier du poste";
const std::string source_personnelle = "fichier personnel";

// Au-delà, un fichier de réglages n'en est pas un : il compte comme absent.
constexpr std::size_t taille_max_reglages = 1u << 20;

// Un fichier absent, illisible, trop grand ou qui n'est pas un fichier ordinaire
// (dossier, tube nommé…) : l'erreur, qui dit pourquoi.
std::expected<std::string, std::error_code> lire_fichier(const std::filesystem::path& chemin) {
    return systeme::lire_fichier(chemin, taille_max_reglages);
}

// Translates the error codes of lire_fichier into a reason for the report. Codes without a text of
// their own fall through to the system's description.
std::string raison_lecture(const std::error_code& erreur) {
    if (erreur == std::errc::no_such_file_or_directory) {
        return "le fichier n'existe pas";
    }
    if (erreur == std::errc::is_a_directory) {
        return "c'est un dossier, pas un fichier";
    }
    if (erreur == std::errc::invalid_argument) {
        return "ce n'est pas un fichier ordinaire (tube, périphérique…)";
    }
    if (erreur == std::errc::file_too_large) {
        // The limit of 1u << 20 bytes divided by 1024 reads as 1024 Kio.
        return "le fichier dépasse " + std::to_string(taille_max_reglages / 1024) + " Kio";
    }
    return "le fichier ne peut pas être lu : " + systeme::texte_erreur(erreur);
}

using caracteres::minuscules_ascii;

// Un fichier refusé par le lecteur JSON parce qu'il n'est pas en UTF-8 : le Bloc-notes
// l'enregistre en UTF-16 quand on choisit « Unicode ».
bool en_utf16(std::string_view contenu) {
    // Recognises either UTF-16 byte order mark or, without one, a first ASCII character stored on
    // two bytes: "{" is 7B 00 in one byte order and 00 7B in the other. It serves only to explain
    // a refusal, once the JSON reader has rejected the text.
    return contenu.starts_with("\xFF\xFE") || contenu.starts_with("\xFE\xFF") ||
           (contenu.size() >= 2 && contenu[0] != '\0' && contenu[1] == '\0') ||
           (contenu.size() >= 2 && contenu[0] == '\0' && contenu[1] != '\0');
}

// Distance d'édition (insertion, suppression, remplacement, échange de deux voisins),
// sur des noms courts.
std::size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i bytes of a into the first j bytes of b. Row and
    // column 0 are the empty prefix, so they cost their own length and must be filled before the
    // main loop.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost 1 instead of two replacements: "sevreur" is at distance
            // 1 from "serveur".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Chaque membre inconnu, ignoré, est signalé, avec le nom connu qu'il manque de peu.
std::vector<std::string> remarques_membres(const nlohmann::json& objet,
                                           std::initializer_list<std::string_view> connus) {
    // Au-delà, un nom n'est plus une faute de frappe d'un nom connu, et la liste n'aide plus.
    constexpr std::size_t ecart_max = 3;
    // Beyond 64 bytes a name is cut for display and no longer compared; beyond 20 remarks, unknown
    // members are only counted.
    constexpr std::size_t longueur_max = 64;
    constexpr std::size_t remarques_max = 20;
    std::vector<std::string> remarques;
    std::size_t inconnus = 0;
    for (const auto& [cle, valeur] : objet.items()) {
        // The counter goes up only for unknown names, as the || stops at a known one. It keeps
        // counting past the limit: 23 unknown members give 20 remarks, then a line for the other
        // 3.
        if (std::find(connus.begin(), connus.end(), cle) != connus.end() ||
            ++inconnus > remarques_max) {
            continue;
        }
        std::string nom = cle;
        if (nom.size() > longueur_max) {
            auto coupe = longueur_max;
            // Moves the cut back while it would fall on a UTF-8 continuation byte, so that no
            // character is split. nom[coupe] exists because the name is longer than the limit.
            while (coupe > 0 && (static_cast<unsigned char>(nom[coupe]) & 0xC0) == 0x80) {
                --coupe;
            }
            nom = nom.substr(0, coupe) + "…";
        }
        std::string remarque = "membre « " + nom + " » inconnu, donc ignoré";
        std::optional<std::string_view> proche;
        // Starts one above the maximum, so the strict comparison below accepts distances up to 3.
        std::size_t meilleur = ecart_max + 1;
        const std::string cle_minuscule = minuscules_ascii(cle);
        for (std::string_view connu : connus) {
            if (cle_minuscule == minuscules_ascii(connu)) {
                // A difference of case alone gets its own wording. Any near match found earlier is
                // dropped and the loop ends, so the question added after it is not appended as
                // well.
                proche.reset();
                remarque +=
                    " : le nom lu est « " + std::string(connu) + " » (les majuscules comptent)";
                break;
            }
            // An overlong name receives the current best as its distance. That can never be
            // strictly smaller, so it yields no suggestion and the table is not built.
            const auto ecart = cle.size() > longueur_max
                                   ? meilleur
                                   : distance(cle_minuscule, minuscules_ascii(connu));
            // The distance may not exceed a third of the known name: at most 2 for "serveur" (6 <=
            // 7) and 3 for "misesAJour" (9 <= 10). On a tie the first known name stays.
            if (ecart < meilleur && ecart * 3 <= connu.size()) {
                meilleur = ecart;
                proche = connu;
            }
        }
        if (proche) {
            remarque += " : vouliez-vous écrire « " + std::string(*proche) + " » ?";
        }
        remarques.push_back(std::move(remarque));
    }
    if (inconnus > remarques_max) {
        remarques.push_back("et " + std::to_string(inconnus - remarques_max) +
                            " autre(s) membre(s) inconnu(s), ignoré(s) de même");
    }
    return remarques;
}

// Une valeur de registre : lue, puis retenue si elle a le bon type et la bonne forme.
ConstatValeur constater_texte(const systeme::CleRegistre& cle, std::string_view nom) {
    // The raw value is stored in the report first, so a refused value can still be shown with its
    // type and content.
    ConstatValeur constat{std::string(nom), cle.lire(nom), {}, {}, false, {}};
    if (!constat.valeur) {
        constat.raison = "absente";
        return constat;
    }
    const auto type = constat.valeur->type;
    // The text is filled in before the type is judged, so its presence does not mean that the
    // value was accepted. Callers must go by retenue.
    constat.texte = systeme::lire_texte(*constat.valeur);
    if (type != systeme::TypeValeur::texte && type != systeme::TypeValeur::texte_extensible &&
        type != systeme::TypeValeur::textes_multiples) {
        constat.raison = "type " + systeme::nom_type(type) + " refusé : " + std::string(nom) +
                         " doit être REG_SZ, REG_EXPAND_SZ ou REG_MULTI_SZ";
    } else if (!constat.texte) {
        constat.raison = "texte vide ou fait d'espaces";
    } else {
        constat.retenue = true;
    }
    return constat;
}

// Same course as constater_texte, for a yes/no value. With the right type, a missing result is
// reported as a wrong size, with the number of bytes found.
ConstatValeur constater_booleen(const systeme::CleRegistre& cle, std::string_view nom) {
    ConstatValeur constat{std::string(nom), cle.lire(nom), {}, {}, false, {}};
    if (!constat.valeur) {
        constat.raison = "absente";
        return constat;
    }
    const auto type = constat.valeur->type;
    constat.booleen = systeme::lire_booleen(*constat.valeur);
    if (type != systeme::TypeValeur::dword && type != systeme::TypeValeur::dword_gros_boutiste) {
        constat.raison = "type " + systeme::nom_type(type) + " refusé : " + std::string(nom) +
                         " doit être REG_DWORD ou REG_DWORD_BIG_ENDIAN";
    } else if (!constat.booleen) {
        constat.raison = systeme::nom_type(type) + " de " +
                         std::to_string(constat.valeur->octets.size()) +
                         " octets refusé : 4 octets exactement sont attendus";
    } else {
        constat.retenue = true;
    }
    return constat;
}

// Chaque valeur est cherchée à part, clé par clé ; rien si le registre ne donne rien.
std::optional<ReglagesDuPoste> poste_depuis_registre(const systeme::Registre& registre,
                                                     Constat& constat) {
    // The three values are settled independently, so they may come from different keys: the first
    // key can give the address and the second the lock.
    ReglagesDuPoste poste;
    std::array<std::string, 3> trouvee_dans{}; // chemin de la clé qui a donné chaque valeur
    for (auto chemin : cles_registre) {
        ConstatCle cle_constatee{std::string(chemin), false, {}};
        const auto cle = registre.ouvrir_machine(chemin);
        if (cle) {
            cle_constatee.ouverte = true;
            auto serveur = constater_texte(*cle, valeur_serveur);
            auto verrou = constater_booleen(*cle, valeur_verrouiller);
            auto mises_a_jour = constater_booleen(*cle, valeur_mises_a_jour);
            // La première clé qui donne une valeur l'emporte ; les suivantes n'y changent rien.
            const auto prendre = [&](ConstatValeur& v, std::size_t i, auto& membre, auto lu) {
                // A value that is absent or refused in one key leaves the place free for the next
                // key.
                if (!v.retenue) {
                    return;
                }
                // The slot already has a source, so this valid value loses its retenue mark and
                // its reason names the key that won. The report thus marks at most one key as the
                // source of each value.
                if (!trouvee_dans[i].empty()) {
                    v.retenue = false;
                    v.raison =
                        "sans effet : la clé " + trouvee_dans[i] + " donne déjà cette valeur";
                    return;
                }
                membre = lu;
                trouvee_dans[i] = cle_constatee.chemin;
            };
            prendre(serveur, 0, poste.serveur, serveur.texte);
            prendre(verrou, 1, poste.verrouillerServeur, verrou.booleen);
            prendre(mises_a_jour, 2, poste.misesAJour, mises_a_jour.booleen);
            // The moves must come after the calls to prendre, which read these findings and may
            // still change their retenue and raison.
            cle_constatee.valeurs = {std::move(serveur), std::move(verrou),
                                     std::move(mises_a_jour)};
        }
        // Keys that could not be opened are listed too, with ouverte left false.
        constat.cles.push_back(std::move(cle_constatee));
    }
    // The test is on presence, not on content: a lone update value set to false is enough to
    // return settings, and the caller then leaves the machine's file unread.
    if (!poste.serveur && !poste.verrouillerServeur && !poste.misesAJour) {
        return std::nullopt;
    }
    return poste;
}

// Un membre connu : absent ou null = non défini ; mauvais type = fichier entier refusé.
template <typename T>
std::expected<void, std::string> membre(const nlohmann::json& objet, const char* nom,
                                        std::optional<T>& sortie) {
    // Serves both bool and string members: T selects the expected JSON type and the wording of the
    // refusal. On absence, null or error, sortie is left untouched.
    const auto it = objet.find(nom);
    if (it == objet.end() || it->is_null()) {
        return {};
    }
    const bool bon_type = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
    if (!bon_type) {
        return std::unexpected(
            std::string("le membre « ") + nom + " » doit être " +
            (std::is_same_v<T, bool> ? "un booléen (true ou false)" : "une chaîne de caractères") +
            ", pas " + detail::genre_json(*it));
    }
    sortie = it->get<T>();
    return {};
}

// Le fichier du poste, lu seulement quand le registre ne donne rien.
void poste_depuis_fichier(const systeme::DossiersConnus* dossiers, ConstatFichier& constat) {
    // Reports only through constat: retenu becomes true at the very end, and each early return
    // leaves a reason instead. A null dossiers is handled like an unknown folder.
    const auto machine = dossiers ? dossiers->donnees_machine() : std::nullopt;
    if (!machine) {
        constat.raison = "le dossier des données de la machine est introuvable "
                         "(variable d'environnement ProgramData non définie)";
        return;
    }
    constat.chemin = *machine / "Tessarin" / "Planivo" / "configuration.json";
    // Set before the attempt: lu says that the file was consulted, not that reading it succeeded.
    constat.lu = true;
    const auto contenu = lire_fichier(*constat.chemin);
    if (!contenu) {
        constat.raison = raison_lecture(contenu.error());
        return;
    }
    constat.taille = contenu->size();
    // Autant de U+FEFF en tête qu'un éditeur en a laissé.
    std::string_view texte = *contenu;
    std::size_t marques = 0;
    // The marks are removed here because lire_objet_strict refuses a text starting with one. Line
    // and column in its messages are counted after them.
    while (texte.starts_with("\xEF\xBB\xBF")) {
        texte.remove_prefix(3);
        ++marques;
    }
    if (marques > 0) {
        constat.remarques.push_back(std::to_string(marques) +
                                    " marque(s) d'ordre des octets (BOM) en tête, sautée(s)");
    }
    // A single list feeds both the strict reader and the remarks, so a member checked for repeats
    // is also one that is not reported as unknown.
    const auto connus = {std::string_view("serveur"), std::string_view("verrouillerServeur"),
                         std::string_view("misesAJour")};
    const auto json = detail::lire_objet_strict(texte, connus);
    if (!json) {
        // Tested only after a refusal, so that someone who saved the file as UTF-16 is told about
        // the encoding instead of a puzzling syntax error.
        constat.raison = en_utf16(texte) ? "le fichier est en UTF-16 (« Unicode » du Bloc-notes), "
                                           "pas en UTF-8 : enregistrez-le en UTF-8"
                                         : json.error();
        return;
    }
    for (auto& r : remarques_membres(*json, connus)) {
        constat.remarques.push_back(std::move(r));
    }
    // Filled apart and copied to constat only once all three members are valid. A bad third member
    // therefore leaves nothing of the first two.
    ReglagesDuPoste poste;
    // The braces evaluate the three calls before the loop starts; the loop then reports the first
    // error in this order.
    for (auto lu : {membre(*json, "serveur", poste.serveur),
                    membre(*json, "verrouillerServeur", poste.verrouillerServeur),
                    membre(*json, "misesAJour", poste.misesAJour)}) {
        if (!lu) {
            constat.raison = lu.error() + " : tout le fichier est ignoré";
            return;
        }
    }
    constat.retenu = true;
    constat.membres = poste;
}

std::optional<std::filesystem::path> dossier_personnel(const systeme::DossiersConnus& dossiers) {
    const auto itinerant = dossiers.donnees_itinerantes();
    if (!itinerant) {
        return std::nullopt;
    }
    return *itinerant / std::string(configuration::identifiant);
}

// The reader, the report on a locked address and the writer all take the path from here, so they
// name the same file. An unknown folder gives no path.
std::optional<std::filesystem::path> chemin_personnel(const systeme::DossiersConnus* dossiers) {
    const auto dossier = dossiers ? dossier_personnel(*dossiers) : std::nullopt;
    return dossier ? std::optional(*dossier / "serveur.json") : std::nullopt;
}

// Like poste_depuis_fichier, but for one member and without skipping a byte order mark: a file
// that begins with one is refused, and the reason says so.
void lire_choix_personnel(const systeme::DossiersConnus* dossiers, ConstatFichier& constat) {
    constat.chemin = chemin_personnel(dossiers);
    if (!constat.chemin) {
        constat.raison = "le dossier des données de l'utilisateur est introuvable";
        return;
    }
    constat.lu = true;
    const auto contenu = lire_fichier(*constat.chemin);
    if (!contenu) {
        constat.raison = raison_lecture(contenu.error());
        return;
    }
    constat.taille = contenu->size();
    const auto json = detail::lire_objet_strict(*contenu, {"serveur"});
    if (!json) {
        constat.raison =
            en_utf16(*contenu) ? "le fichier est en UTF-16, pas en UTF-8" : json.error();
        // At this point the reason already describes the mark, and the added words explain why
        // this file is treated differently from the machine's.
        if (contenu->starts_with("\xEF\xBB\xBF")) {
            constat.raison += " : le fichier personnel est lu tel quel, sans la sauter";
        }
        return;
    }
    constat.remarques = remarques_membres(*json, {"serveur"});
    ChoixPersonnel choix;
    if (auto lu = membre(*json, "serveur", choix.serveur); !lu) {
        constat.raison = lu.error();
        return;
    }
    // A file without the "serveur" member, or with null, is still retained: it is valid but offers
    // no address, and verifiee then returns nothing.
    constat.retenu = true;
    constat.membres.serveur = choix.serveur;
}

// Absent text leaves no trace, while a text that is present is recorded with its source and the
// outcome, even if refused. Both cases return nullopt, so the caller simply moves on to the next
// source.
std::optional<url::Url> verifiee(const std::optional<std::string>& texte, const std::string& source,
                                 Constat& constat) {
    if (!texte) {
        return std::nullopt;
    }
    auto adresse = verifier_adresse(*texte);
    constat.adresses.push_back({source, *texte, adresse});
    if (!adresse) {
        return std::nullopt;
    }
    // The move comes after the copy made for the report; the other way round, the report would
    // receive a moved-from address.
    return std::move(*adresse);
}

} // namespace

// The order of the steps carries the priorities: the machine's settings first, because their lock
// decides whether the user's file is read at all, then the user's address, then the machine's
// address as the fallback.
Constat examiner_reglages(const systeme::Systeme& systeme) {
    Constat constat;
    std::optional<ReglagesDuPoste> poste;
    constat.registre_present = systeme.registre != nullptr;
    // Without a registry, poste stays empty and the machine's file is consulted, exactly as when
    // the registry holds nothing usable.
    if (systeme.registre) {
        poste = poste_depuis_registre(*systeme.registre, constat);
    }
    constat.registre_retenu = poste.has_value();
    std::string source_du_poste = source_registre;
    if (poste) {
        // Le fichier du poste n'est pas consulté, même pour ce que le registre laisse.
        if (const auto machine =
                systeme.dossiers ? systeme.dossiers->donnees_machine() : std::nullopt) {
            // The path is filled in for the report alone, so the administrator can see which file
            // is being passed over.
            constat.poste.chemin = *machine / "Tessarin" / "Planivo" / "configuration.json";
        }
        constat.poste.raison = "pas lu : le registre donne déjà des réglages du poste";
    } else {
        poste_depuis_fichier(systeme.dossiers.get(), constat.poste);
        // A file that was read but refused gives no settings at all, and the defaults below apply.
        if (constat.poste.retenu) {
            poste = constat.poste.membres;
        }
        source_du_poste = source_poste;
    }
    const ReglagesDuPoste p = poste.value_or(ReglagesDuPoste{});
    constat.reglages_du_poste = p;

    Reglages& reglages = constat.reglages;
    // Updates are on unless a machine setting turns them off; the user's file has no say in this.
    reglages.mises_a_jour = p.misesAJour.value_or(true);
    const auto adresse_poste = verifiee(p.serveur, source_du_poste, constat);
    // The lock needs a valid address to hold. If the machine's address is absent or refused, the
    // user's file is read as usual, and the end of the function notes that the lock had no effect.
    if (adresse_poste && p.verrouillerServeur.value_or(false)) {
        reglages.serveur = adresse_poste;
        reglages.verrouille = true;
        constat.origine_serveur = source_du_poste;
        // Le fichier n'est pas lu, mais l'administrateur doit savoir lequel est sans effet.
        constat.personnel.chemin = chemin_personnel(systeme.dossiers.get());
        constat.personnel.raison =
            "pas lu : l'adresse du poste est verrouillée, ce fichier est sans effet";
        constat.explication = "adresse du poste verrouillée : l'utilisateur ne peut pas la changer";
        return constat;
    }
    lire_choix_personnel(systeme.dossiers.get(), constat.personnel);
    std::optional<url::Url> adresse_personnelle;
    // Members are looked at only when the whole file was accepted. The address can still be
    // refused by verifiee, in which case the machine's address takes over.
    if (constat.personnel.retenu) {
        adresse_personnelle =
            verifiee(constat.personnel.membres.serveur, source_personnelle, constat);
    }
    // With a machine address A and a personal address B, both valid and no lock, B is used.
    // Without B it is A, and without either reglages.serveur stays empty.
    if (adresse_personnelle) {
        reglages.serveur = adresse_personnelle;
        constat.origine_serveur = source_personnelle;
        constat.explication =
            adresse_poste ? "l'adresse personnelle l'emporte sur celle du poste, non verrouillée"
                          : "adresse choisie par l'utilisateur";
    } else if (adresse_poste) {
        reglages.serveur = adresse_poste;
        constat.origine_serveur = source_du_poste;
        constat.explication = "adresse du poste, non verrouillée : l'utilisateur peut la changer";
    } else {
        constat.explication = "aucune adresse valable : la page d'accueil demandera l'adresse";
    }
    // A lock together with a valid machine address has already returned above, so a lock seen here
    // has no valid address to apply to.
    if (p.verrouillerServeur.value_or(false)) {
        constat.explication +=
            " ; le verrou du poste est sans effet faute d'adresse du poste valable";
    }
    return constat;
}

// Does the full examination and drops the report, so the settings in use and those explained by
// the report follow the same rules. The files and the registry are read again on each call.
Reglages lire_reglages(const systeme::Systeme& systeme) {
    return examiner_reglages(systeme).reglages;
}

// Writes the file that lire_choix_personnel reads. A failure comes back as a text, and success
// means that the replacement went through.
std::expected<void, std::string> enregistrer_choix_personnel(const systeme::Systeme& systeme,
                                                             const url::Url& adresse) {
    const auto chemin = chemin_personnel(systeme.dossiers.get());
    if (!chemin) {
        return std::unexpected(
            std::string("Le dossier des données de l'application est introuvable."));
    }
    // The folder may not exist before the first save, and it must be there before the file is
    // written into it.
    if (auto cree = systeme::creer_dossiers(chemin->parent_path()); !cree) {
        return std::unexpected(systeme::texte_erreur(cree.error()));
    }
    // dump() adds the quotes and escapes what JSON requires, so the strict reader accepts the
    // address again. The file is rewritten whole: "serveur" is its only member, and others that it
    // held are not carried over.
    const std::string contenu =
        "{\n  \"serveur\": " + nlohmann::json(adresse.href()).dump() + "\n}";

    // Fichier temporaire dans le même dossier puis renommage : jamais de serveur.json tronqué.
    if (auto ecrit = systeme::remplacer_fichier(*chemin, contenu); !ecrit) {
        return std::unexpected("Impossible d'enregistrer l'adresse : " +
                               systeme::texte_erreur(ecrit.error()));
    }
    return {};
}

} // namespace serveur
