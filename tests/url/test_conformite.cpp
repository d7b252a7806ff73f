// Données de conformité publiques du standard URL (web-platform-tests), lues à l'exécution.

#include "url/url.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valeur d'un échappement "\uXXXX" commençant en i, ou -1.
long echappement(const std::string& s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') {
        return -1;
    }
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!hex(s[k])) {
            return -1;
        }
    }
    return std::stol(s.substr(i + 2, 4), nullptr, 16);
}

// Les chaînes JavaScript passées à new URL() deviennent des USVString : une moitié de
// paire de substitution isolée y vaut U+FFFD. On fait de même avant la lecture JSON.
std::string remplacer_substituts_isoles(const std::string& texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size();) {
        if (texte[i] == '\\' && i + 1 < texte.size() && texte[i + 1] != 'u') {
            sortie.append(texte, i, 2);
            i += 2;
            continue;
        }
        const long v = echappement(texte, i);
        if (v >= 0xD800 && v <= 0xDBFF) {
            const long suivant = echappement(texte, i + 6);
            if (suivant >= 0xDC00 && suivant <= 0xDFFF) {
                sortie.append(texte, i, 12);
                i += 12;
            } else {
                sortie += "\\uFFFD";
                i += 6;
            }
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
            sortie += "\\uFFFD";
            i += 6;
        } else {
            sortie += texte[i++];
        }
    }
    return sortie;
}

// Le dossier choisi à la configuration ; l'essai conformite_sans_donnees le remplace par
// un dossier vide pour voir le message d'échec.
std::string dossier_donnees() {
    const char* autre = std::getenv("OMBRELIS_DONNEES_WPT");
    return autre != nullptr ? autre : OMBRELIS_DONNEES_WPT;
}

nlohmann::json lire(const char* nom) {
    const std::string chemin = dossier_donnees() + "/" + nom;
    std::ifstream f(chemin, std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "données de conformité introuvables : " << chemin
                      << " (option CMake OMBRELIS_DONNEES_WPT)";
        return nlohmann::json::array();
    }
    std::stringstream tout;
    tout << f.rdbuf();
    return nlohmann::json::parse(remplacer_substituts_isoles(tout.str()));
}

// Compte les cas et décrit chaque échec.
struct Bilan {
    int cas = 0;
    int echecs = 0;
    std::string details;

    void echec(const std::string& entree, const std::string& pourquoi) {
        ++echecs;
        details += "  " + nlohmann::json(entree).dump() + " : " + pourquoi + "\n";
    }
};

void verifier(Bilan& bilan, const std::string& entree, const char* champ, const std::string& obtenu,
              const std::string& attendu, bool& ok) {
    if (ok && obtenu != attendu) {
        bilan.echec(entree, std::string(champ) + " = " + nlohmann::json(obtenu).dump() +
                                ", attendu " + nlohmann::json(attendu).dump());
        ok = false;
    }
}

TEST(Conformite, DonneesDAnalyse) {
    Bilan bilan;
    for (const auto& cas : lire("urltestdata.json")) {
        if (!cas.is_object()) {
            continue;
        }
        ++bilan.cas;
        const auto entree = cas.at("input").get<std::string>();
        std::optional<url::Url> base;
        bool base_invalide = false;
        if (cas.contains("base") && !cas.at("base").is_null()) {
            base = url::parse(cas.at("base").get<std::string>());
            base_invalide = !base;
        }
        const auto u = base_invalide ? std::nullopt : url::parse(entree, base ? &*base : nullptr);
        if (cas.value("failure", false)) {
            if (u) {
                bilan.echec(entree, "accepté (" + u->href() + "), échec attendu");
            }
            continue;
        }
        if (!u) {
            bilan.echec(entree, "refusé, attendu " + cas.at("href").get<std::string>());
            continue;
        }
        bool ok = true;
        const auto champ = [&](const char* nom, const std::string& obtenu) {
            verifier(bilan, entree, nom, obtenu, cas.at(nom).get<std::string>(), ok);
        };
        champ("href", u->href());
        champ("protocol", u->protocol());
        champ("username", u->username());
        champ("password", u->password());
        champ("host", u->host());
        champ("hostname", u->hostname());
        champ("port", u->port());
        champ("pathname", u->pathname());
        champ("search", u->search());
        champ("hash", u->hash());
        if (cas.contains("origin")) {
            champ("origin", u->origin().serialize());
        }
        // La sérialisation doit être stable : la relire redonne la même URL.
        if (ok) {
            const auto relue = url::parse(u->href());
            verifier(bilan, entree, "href relu", relue ? relue->href() : "<échec>", u->href(), ok);
        }
    }
    EXPECT_GT(bilan.cas, 500);
    EXPECT_EQ(bilan.echecs, 0) << bilan.echecs << " cas sur " << bilan.cas << " :\n"
                               << bilan.details;
}

// Comme le banc WPT : "https://" + entrée + "/x", puis host et hostname. Pour les données
// UTS #46, le banc encode d'abord les caractères qui termineraient l'hôte.
void verifier_hote(Bilan& bilan, const std::string& entree, const nlohmann::json& sortie,
                   bool encoder_fins_d_hote = false) {
    ++bilan.cas;
    std::string hote;
    for (const char c : entree) {
        if (encoder_fins_d_hote && std::string_view(":/?#\\").find(c) != std::string_view::npos) {
            hote += c == ':'   ? "%3A"
                    : c == '/' ? "%2F"
                    : c == '?' ? "%3F"
                    : c == '#' ? "%23"
                               : "%5C";
        } else {
            hote += c;
        }
    }
    const auto u = url::parse("https://" + hote + "/x");
    if (sortie.is_null()) {
        if (u) {
            bilan.echec(entree, "accepté (" + u->host() + "), échec attendu");
        }
        return;
    }
    const auto attendu = sortie.get<std::string>();
    if (!u) {
        bilan.echec(entree, "refusé, attendu " + attendu);
        return;
    }
    bool ok = true;
    verifier(bilan, entree, "host", u->host(), attendu, ok);
    verifier(bilan, entree, "hostname", u->hostname(), attendu, ok);
    verifier(bilan, entree, "pathname", u->pathname(), "/x", ok);
    verifier(bilan, entree, "href", u->href(), "https://" + attendu + "/x", ok);
}

TEST(Conformite, VersAscii) {
    Bilan bilan;
    for (const auto& cas : lire("toascii.json")) {
        if (cas.is_object()) {
            verifier_hote(bilan, cas.at("input").get<std::string>(), cas.at("output"));
        }
    }
    EXPECT_GT(bilan.cas, 30);
    EXPECT_EQ(bilan.echecs, 0) << bilan.echecs << " cas sur " << bilan.cas << " :\n"
                               << bilan.details;
}

TEST(Conformite, Uts46) {
    Bilan bilan;
    for (const auto& cas : lire("IdnaTestV2.json")) {
        // Une entrée vide ne peut pas passer par une URL : le banc WPT l'ignore aussi.
        if (!cas.is_object() || cas.at("input").get<std::string>().empty()) {
            continue;
        }
        const auto entree = cas.at("input").get<std::string>();
        verifier_hote(bilan, entree, cas.at("output"), true);
        // domain_to_ascii seul donne le même verdict (les données excluent les formes IPv4).
        const auto direct = url::domain_to_ascii(entree);
        const auto attendu = cas.at("output").is_null()
                                 ? std::nullopt
                                 : std::optional(cas.at("output").get<std::string>());
        if (direct != attendu) {
            bilan.echec(entree, "domain_to_ascii = " + direct.value_or("<échec>"));
        }
    }
    EXPECT_GT(bilan.cas, 1000);
    EXPECT_EQ(bilan.echecs, 0) << bilan.echecs << " cas sur " << bilan.cas << " :\n"
                               << bilan.details;
}

} // namespace
