/*
 * Decodes the update manifest from JSON text and picks the package for a list of platform keys.
 * lire_manifeste parses strictly, then decoder checks the fields one by one; inside, failures
 * travel as exceptions, which become an error text at that single exit. The result holds either a
 * map of packages per platform or one optional URL and signature, never both. choisir_paquet
 * relies on that split, and it is there that a missing single URL or signature is reported.
 */
#include "mise_a_jour/manifeste.hpp"

#include "systeme/json_texte.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace mise_a_jour {

namespace {

using nlohmann::json;

// Internal to the decoding: it leaves nested helpers with a finished message, and lire_manifeste
// catches it, so callers never see it.
struct ErreurChamp : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lecture qui refuse les membres en double : deux lecteurs ne doivent pas pouvoir
// comprendre deux manifestes différents.
json lire_json_strict(std::string_view corps) {
    // Bornes explicites : rien ne s'arrête à un NUL, un nombre immense ne coûte pas le
    // manifeste s'il est dans un membre ignoré.
    const auto texte = systeme::preparer_json(corps);
    if (!texte) {
        throw ErreurChamp(texte.error());
    }
    // A stack with one set of keys per open object. The same key may appear in two different
    // objects, but {"a":1,"a":2} is refused at the second "a".
    std::vector<std::set<std::string>> cles;
    return json::parse(
        texte->begin(), texte->end(), [&](int, json::parse_event_t evenement, json& valeur) {
            switch (evenement) {
            case json::parse_event_t::object_start:
                cles.emplace_back();
                break;
            case json::parse_event_t::object_end:
                cles.pop_back();
                break;
            case json::parse_event_t::key:
                // A key can only occur inside an object, so the stack is not empty here. The
                // exception passes through the parser and stops the parsing.
                if (!cles.back().insert(valeur.get<std::string>()).second) {
                    throw ErreurChamp("duplicate field `" + valeur.get<std::string>() + "`");
                }
                break;
            default:
                break;
            }
            // Returning true keeps the value: the callback watches the keys and filters nothing
            // out.
            return true;
        });
}

std::string nom_type(const json& valeur) {
    return valeur.type_name();
}

// Texte facultatif (absent ou null : rien).
std::optional<std::string> texte(const json& objet, const std::string& cle,
                                 const std::string& chemin) {
    const auto it = objet.find(cle);
    if (it == objet.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw ErreurChamp("invalid type: " + nom_type(*it) + ", expected a string for field `" +
                          chemin + "`");
    }
    return it->get<std::string>();
}

// Mandatory counterpart of texte: an absent or null member is an error here. The chemin parameter
// serves only the messages, while cle is the name looked up.
std::string adresse(const json& objet, const std::string& cle, const std::string& chemin) {
    auto valeur = texte(objet, cle, chemin);
    if (!valeur) {
        throw ErreurChamp("missing field `" + chemin + "`");
    }
    const auto lue = url::parse(*valeur);
    if (!lue) {
        throw ErreurChamp("invalid URL `" + *valeur + "` for field `" + chemin + "`");
    }
    // L'adresse telle que l'analyseur l'a comprise, jamais le texte brut.
    return lue->href();
}

Manifeste decoder(const json& racine) {
    if (!racine.is_object()) {
        throw ErreurChamp("invalid type: " + nom_type(racine) + ", expected a manifest object");
    }
    Manifeste m;
    auto version = texte(racine, "version", "version");
    if (!version) {
        throw ErreurChamp("missing field `version`");
    }
    // The version is kept and analysed without its leading v, but the error below quotes the text
    // as received.
    m.version = std::string(sans_v(*version));
    auto semver = analyser_version(m.version);
    if (!semver) {
        throw ErreurChamp("invalid semantic version `" + *version +
                          "` for field `version`: " + semver.error());
    }
    m.version_semantique = std::move(*semver);
    m.notes = texte(racine, "notes", "notes");
    m.date_publication = texte(racine, "pub_date", "pub_date");
    if (m.date_publication && !est_date_rfc3339(*m.date_publication)) {
        throw ErreurChamp("invalid RFC 3339 date-time `" + *m.date_publication +
                          "` for field `pub_date`");
    }
    // An object here, even an empty one, selects the form per platform, and the top-level url and
    // signature are then not read. A null counts as absent.
    if (const auto it = racine.find("platforms"); it != racine.end() && !it->is_null()) {
        if (!it->is_object()) {
            throw ErreurChamp("invalid type: " + nom_type(*it) +
                              ", expected an object for field `platforms`");
        }
        std::map<std::string, Paquet> plateformes;
        // Each entry is validated, including those for other systems, so a single malformed one
        // rejects the whole manifest.
        for (const auto& [cle, entree] : it->items()) {
            const std::string chemin = "platforms." + cle;
            if (!entree.is_object()) {
                throw ErreurChamp("invalid type: " + nom_type(entree) +
                                  ", expected an object for field `" + chemin + "`");
            }
            Paquet p;
            p.url = adresse(entree, "url", chemin + ".url");
            auto signature = texte(entree, "signature", chemin + ".signature");
            if (!signature) {
                throw ErreurChamp("missing field `" + chemin + ".signature`");
            }
            p.signature = std::move(*signature);
            // Duplicate keys were refused during parsing, so this insertion always takes place.
            plateformes.emplace(cle, std::move(p));
        }
        m.plateformes = std::move(plateformes);
    } else {
        // The contains test must come first: on a const object, operator[] requires the key to
        // exist. A missing url is accepted at this stage.
        if (racine.contains("url") && !racine["url"].is_null()) {
            m.url = adresse(racine, "url", "url");
        }
        m.signature = texte(racine, "signature", "signature");
    }
    return m;
}

// Reads exactly n digits and fails if the text ends too early. On failure valeur may hold a
// partial number and must not be used. With the four digits at most requested here, the value
// cannot overflow.
bool chiffres(std::string_view s, std::size_t debut, std::size_t n, int& valeur) {
    if (debut + n > s.size()) {
        return false;
    }
    valeur = 0;
    for (std::size_t i = debut; i < debut + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        valeur = valeur * 10 + (s[i] - '0');
    }
    return true;
}

// Expects a month from 1 to 12, as it indexes the table directly. February has 29 days in 2000 and
// 2024, but 28 in 1900.
int jours_du_mois(int annee, int mois) {
    static constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
    return mois == 2 && bissextile ? 29 : jours[mois - 1];
}

} // namespace

bool est_date_rfc3339(std::string_view s) {
    int annee, mois, jour, heure, minute, seconde;
    // The length test precedes every direct index up to s[16]; the first chiffres call checks its
    // own bounds. The short-circuit order is therefore part of the logic.
    if (!chiffres(s, 0, 4, annee) || s.size() < 19 || s[4] != '-' || !chiffres(s, 5, 2, mois) ||
        s[7] != '-' || !chiffres(s, 8, 2, jour) || (s[10] != 'T' && s[10] != 't') ||
        !chiffres(s, 11, 2, heure) || s[13] != ':' || !chiffres(s, 14, 2, minute) || s[16] != ':' ||
        !chiffres(s, 17, 2, seconde)) {
        return false;
    }
    // The month is checked before jours_du_mois uses it. Second 60 passes here and is settled at
    // the end, once the offset is known.
    if (mois < 1 || mois > 12 || jour < 1 || jour > jours_du_mois(annee, mois) || heure > 23 ||
        minute > 59 || seconde > 60) {
        return false;
    }
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        const auto debut = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
        }
        // A dot must be followed by at least one digit; the number of digits is not limited.
        if (i == debut) {
            return false;
        }
    }
    int decalage = 0; // en minutes
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int h, m;
        if (!chiffres(s, i + 1, 2, h) || i + 3 >= s.size() || s[i + 3] != ':' ||
            !chiffres(s, i + 4, 2, m) || h > 23 || m > 59) {
            return false;
        }
        // Signed minutes ahead of universal time: +01:30 gives 90 and -05:00 gives -300.
        decalage = (s[i] == '+' ? 1 : -1) * (h * 60 + m);
        i += 6;
    } else {
        return false;
    }
    // Nothing may follow the zone, not even a space.
    if (i != s.size()) {
        return false;
    }
    // Seconde intercalaire : seulement à 23:59 en temps universel.
    if (seconde == 60) {
        // Adding 1440 before the second modulo brings a negative remainder back into the day. For
        // 00:59:60+01:00, 59 - 60 = -1 becomes 1439, which is 23:59, so the time is accepted.
        const int minutes_utc = ((heure * 60 + minute - decalage) % 1440 + 1440) % 1440;
        return minutes_utc == 23 * 60 + 59;
    }
    return true;
}

std::expected<Manifeste, std::string> lire_manifeste(std::string_view corps) {
    try {
        return decoder(lire_json_strict(corps));
    } catch (const ErreurChamp& e) {
        // Two families are caught: the field errors raised here and those of the JSON library,
        // such as a syntax error.
        return std::unexpected(std::string(e.what()));
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<Paquet, std::string> choisir_paquet(const Manifeste& manifeste,
                                                  std::span<const std::string> cles) {
    if (!manifeste.plateformes) {
        if (!manifeste.url) {
            return std::unexpected(
                std::string("the `url` field was not set on the updater response"));
        }
        if (!manifeste.signature) {
            return std::unexpected(
                std::string("the `signature` field was not set on the updater response"));
        }
        return Paquet{*manifeste.url, *manifeste.signature};
    }
    // The order of cles is the order of preference: the first key present wins, even if later ones
    // also exist.
    for (const auto& cle : cles) {
        if (const auto it = manifeste.plateformes->find(cle); it != manifeste.plateformes->end()) {
            return it->second;
        }
    }
    // Builds the list for the message, for example `linux-x86_64-deb`, `linux-x86_64`.
    std::string essayees;
    for (const auto& cle : cles) {
        essayees += (essayees.empty() ? "`" : ", `") + cle + "`";
    }
    return std::unexpected("None of the fallback platforms " + essayees +
                           " were found in the response `platforms` object");
}

} // namespace mise_a_jour
