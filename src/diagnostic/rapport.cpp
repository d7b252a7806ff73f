/*
 * Renders a finished settings diagnosis as a French text report or as indented JSON, and parses
 * the command line that chooses between them. Both renderers walk the same constat in the same
 * order: registry keys, machine file, personal file, checked addresses, effective settings. They
 * read no source themselves and share no mutable state, so a change in one form has to be carried
 * to the other by hand. sortie picks the renderer and deals with invalid UTF-8 at the very end,
 * which lets the helpers pass bytes through unchecked. Options must be parsed first, since their
 * json flag decides the form.
 */
#include "diagnostic/rapport.hpp"

#include "caracteres/caracteres.hpp"

#include <cstdint>
#include <string_view>

namespace diagnostic {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this unit. The exit codes in the text are produced elsewhere,
// 0 and 1 by code_sortie and 2 by main, so the three must change together.
const char* const usage =
    "Usage : ombrelis-reglages [--json]\n"
    "Montre d'où Ombrelis tire l'adresse de son serveur sur ce poste : registre, fichier\n"
    "du poste, fichier personnel, et pourquoi chaque source est retenue ou ignorée.\n"
    "  --json   le même diagnostic en JSON, pour les scripts\n"
    "Code de sortie : 0 si un serveur est configuré, 1 sinon, 2 si la commande est mal écrite.\n";

namespace {

using caracteres::utf8_du_chemin;

// Un texte lu, ses caractères de commande rendus visibles : un saut de ligne d'une valeur
// REG_MULTI_SZ ou d'un nom de membre ne coupe pas la ligne du rapport.
std::string visible(std::string_view texte) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string sortie;
    for (const char c : texte) {
        // Where char is signed, a byte of a multi-byte UTF-8 character is negative: it would pass
        // for a control character and give a negative index into hex. As unsigned, bytes from 0x80
        // up reach the last branch and are copied unchanged.
        const auto o = static_cast<unsigned char>(c);
        if (c == '\n') {
            sortie += "\\n";
        } else if (c == '\t') {
            sortie += "\\t";
        } else if (c == '\r') {
            sortie += "\\r";
        } else if (o < 0x20 || o == 0x7F) {
            sortie += "\\x";
            // High digit first, then low: byte 0x1B comes out as \x1b.
            sortie += hex[o >> 4];
            sortie += hex[o & 0xF];
        } else {
            sortie += c;
        }
    }
    return sortie;
}

std::string guillemets(std::string_view texte) {
    return "« " + visible(texte) + " »";
}

// L'analyse des URL retire toute tabulation et tout saut de ligne : deux chaînes d'une
// valeur REG_MULTI_SZ, jointes par un saut de ligne, ne font plus qu'un seul nom.
bool coupee(std::string_view texte) {
    const auto debut = texte.find_first_not_of(" \t\n\r\f\v");
    const auto fin = texte.find_last_not_of(" \t\n\r\f\v");
    // Blank text must be ruled out first, because substr would throw if given npos as its start.
    // Blanks at the ends do not count: "ab\ncd" is true, while "ab\n" and "a b" are false.
    return debut != std::string_view::npos &&
           texte.substr(debut, fin - debut + 1).find_first_of("\t\n\r") != std::string_view::npos;
}

// Ce qu'une valeur contient, tel qu'on peut le montrer.
std::string contenu_valeur(const serveur::ConstatValeur& v) {
    // The value must be present; rapport_texte skips absent ones before calling this.
    const auto& valeur = *v.valeur;
    std::string texte =
        systeme::nom_type(valeur.type) + ", " + std::to_string(valeur.octets.size()) + " octets";
    if (valeur.type == systeme::TypeValeur::texte ||
        valeur.type == systeme::TypeValeur::texte_extensible ||
        valeur.type == systeme::TypeValeur::textes_multiples) {
        const auto lu = systeme::lire_texte(valeur);
        return texte + ", " + (lu ? guillemets(*lu) : std::string("texte blanc"));
    }
    // A number needs exactly four bytes. A value with a numeric type but another size falls
    // through to the byte dump below, so its real content still shows.
    const bool nombre =
        valeur.octets.size() == 4 && (valeur.type == systeme::TypeValeur::dword ||
                                      valeur.type == systeme::TypeValeur::dword_gros_boutiste);
    if (nombre) {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) {
            // Weight of byte i, in bytes. For a dword the first byte is the lowest, so 01 00 00 00
            // gives 1. For the big-endian type the order is reversed, and 00 00 00 01 gives 1 as
            // well.
            const int rang = valeur.type == systeme::TypeValeur::dword ? i : 3 - i;
            n |= std::to_integer<std::uint32_t>(valeur.octets[static_cast<std::size_t>(i)])
                 << (8 * rang);
        }
        return texte + ", " + std::to_string(n);
    }
    if (!valeur.octets.empty()) {
        static constexpr char hex[] = "0123456789abcdef";
        texte += ", octets";
        // Declared outside the loop because its final value tells whether the dump was cut: 16
        // bytes are shown in full, 17 show the first 16 and an ellipsis.
        std::size_t i = 0;
        for (; i < valeur.octets.size() && i < 16; ++i) {
            const auto o = std::to_integer<unsigned>(valeur.octets[i]);
            texte += ' ';
            texte += hex[o >> 4];
            texte += hex[o & 0xF];
        }
        if (i < valeur.octets.size()) {
            texte += " …";
        }
    }
    return texte;
}

std::string oui_non(bool b) {
    return b ? "oui" : "non";
}

// For the personal file, the lock and update members are left out entirely instead of being
// reported as undefined.
std::string membres_texte(const serveur::ReglagesDuPoste& m, bool personnel) {
    std::string texte = "serveur " + (m.serveur ? guillemets(*m.serveur) : "non défini");
    if (!personnel) {
        // Three states: an undefined member must stay distinct from one explicitly set to false.
        const auto booleen = [](const std::optional<bool>& b) {
            return b ? std::string(*b ? "true" : "false") : std::string("non défini");
        };
        texte += ", verrouillerServeur " + booleen(m.verrouillerServeur) + ", misesAJour " +
                 booleen(m.misesAJour);
    }
    return texte;
}

void fichier_texte(std::string& sortie, std::string_view titre, const serveur::ConstatFichier& f,
                   bool personnel) {
    sortie += std::string(titre) + " : " +
              (f.chemin ? utf8_du_chemin(*f.chemin) : std::string("emplacement introuvable")) +
              "\n";
    if (f.taille) {
        sortie += "  lu : " + std::to_string(*f.taille) + " octets\n";
    }
    // Remarks are printed whether the file is retained or ignored. They pass through visible so
    // that a line break inside one cannot start a false report line.
    for (const auto& r : f.remarques) {
        sortie += "  remarque : " + visible(r) + "\n";
    }
    if (f.retenu) {
        sortie += "  retenu : " + membres_texte(f.membres, personnel) + "\n";
    } else {
        sortie += "  ignoré : " + f.raison + "\n";
    }
}

// An absent value becomes an explicit null, so the key stays in the object for scripts to test.
nlohmann::ordered_json optionnel(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json optionnel(const std::optional<bool>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json fichier_json(const serveur::ConstatFichier& f, bool personnel) {
    nlohmann::ordered_json j;
    j["chemin"] = f.chemin ? nlohmann::ordered_json(utf8_du_chemin(*f.chemin)) : nullptr;
    j["lu"] = f.lu;
    j["taille"] = f.taille ? nlohmann::ordered_json(*f.taille) : nullptr;
    j["retenu"] = f.retenu;
    j["raison"] = f.retenu ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(f.raison);
    j["remarques"] = f.remarques;
    // Filled only for a retained file; otherwise membres is null and raison carries the
    // explanation. For the personal file, the two machine-only keys are missing, not null.
    nlohmann::ordered_json m;
    if (f.retenu) {
        m["serveur"] = optionnel(f.membres.serveur);
        if (!personnel) {
            m["verrouillerServeur"] = optionnel(f.membres.verrouillerServeur);
            m["misesAJour"] = optionnel(f.membres.misesAJour);
        }
    }
    j["membres"] = f.retenu ? m : nlohmann::ordered_json(nullptr);
    return j;
}

} // namespace

std::string rapport_texte(const serveur::Constat& c) {
    std::string s = "Réglages d'Ombrelis sur ce poste\n\n";
    s += "Registre (HKEY_LOCAL_MACHINE, vue 64 bits)\n";
    if (!c.registre_present) {
        s += "  aucun registre sur ce système\n";
    }
    for (const auto& cle : c.cles) {
        s += "  Clé " + cle.chemin + " : " +
             (cle.ouverte ? "ouverte" : "ne s'ouvre pas (absente ou non lisible)") + "\n";
        for (const auto& v : cle.valeurs) {
            s += "    " + v.nom + " : ";
            // This check must stay ahead of contenu_valeur, which dereferences the value.
            if (!v.valeur) {
                s += "absente\n";
                continue;
            }
            s += contenu_valeur(v) +
                 (v.retenue ? " ; retenue\n" : " ; ignorée : " + v.raison + "\n");
        }
    }
    if (c.registre_present) {
        s += c.registre_retenu ? "  le registre donne les réglages du poste\n"
                               : "  le registre ne donne rien : le fichier du poste est lu\n";
    }
    s += "\n";
    fichier_texte(s, "Fichier du poste", c.poste, false);
    s += "\n";
    fichier_texte(s, "Fichier personnel", c.personnel, true);
    s += "\nContrôle des adresses\n";
    if (c.adresses.empty()) {
        s += "  aucune adresse à contrôler\n";
    }
    for (const auto& a : c.adresses) {
        // href and error are each read only on their own side of the test, as std::expected
        // requires.
        s += "  " + a.source + " : " + guillemets(a.texte) + " → " +
             (a.verdict ? a.verdict->href() : "refusée : " + a.verdict.error()) + "\n";
        // The warning concerns accepted addresses only; a refused one already has its error on the
        // line above.
        if (a.verdict && coupee(a.texte)) {
            s += "    attention : les tabulations et sauts de ligne à l'intérieur de l'adresse "
                 "sont retirés, les morceaux sont mis bout à bout\n";
        }
    }
    const auto& r = c.reglages;
    s += "\nRéglages effectifs\n";
    s += "  serveur : " +
         (r.serveur ? r.serveur->href() + " (" + c.origine_serveur + ")" : std::string("aucun")) +
         "\n";
    s += "  verrouillé : " + oui_non(r.verrouille) + "\n";
    s += "  mises à jour automatiques : " + oui_non(r.mises_a_jour) + "\n";
    s += "  " + c.explication + "\n";
    return s;
}

// ordered_json keeps insertion order, so the order of the assignments here is the order of the
// keys in the output.
nlohmann::ordered_json rapport_json(const serveur::Constat& c) {
    nlohmann::ordered_json j;
    nlohmann::ordered_json registre;
    registre["present"] = c.registre_present;
    registre["retenu"] = c.registre_retenu;
    // Set explicitly to an array so that an empty list is written as [] and not null. The same
    // holds for valeurs and adresses.
    registre["cles"] = nlohmann::ordered_json::array();
    for (const auto& cle : c.cles) {
        nlohmann::ordered_json jc;
        jc["chemin"] = cle.chemin;
        jc["ouverte"] = cle.ouverte;
        jc["valeurs"] = nlohmann::ordered_json::array();
        for (const auto& v : cle.valeurs) {
            nlohmann::ordered_json jv;
            jv["nom"] = v.nom;
            jv["presente"] = v.valeur.has_value();
            jv["type"] =
                v.valeur ? nlohmann::ordered_json(systeme::nom_type(v.valeur->type)) : nullptr;
            jv["taille"] = v.valeur ? nlohmann::ordered_json(v.valeur->octets.size()) : nullptr;
            // Raw text, without the visible escapes of the text report: JSON serialisation does
            // its own escaping.
            jv["texte"] = optionnel(v.texte);
            jv["booleen"] = optionnel(v.booleen);
            jv["retenue"] = v.retenue;
            jv["raison"] =
                v.retenue ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.raison);
            jc["valeurs"].push_back(std::move(jv));
        }
        registre["cles"].push_back(std::move(jc));
    }
    j["registre"] = std::move(registre);
    j["fichier_poste"] = fichier_json(c.poste, false);
    j["fichier_personnel"] = fichier_json(c.personnel, true);
    j["adresses"] = nlohmann::ordered_json::array();
    for (const auto& a : c.adresses) {
        nlohmann::ordered_json ja;
        ja["source"] = a.source;
        ja["texte"] = a.texte;
        ja["valable"] = a.verdict.has_value();
        ja["adresse"] = a.verdict ? nlohmann::ordered_json(a.verdict->href()) : nullptr;
        ja["message"] =
            a.verdict ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(a.verdict.error());
        j["adresses"].push_back(std::move(ja));
    }
    nlohmann::ordered_json r;
    r["serveur"] =
        c.reglages.serveur ? nlohmann::ordered_json(c.reglages.serveur->href()) : nullptr;
    r["origine"] = c.reglages.serveur ? nlohmann::ordered_json(c.origine_serveur) : nullptr;
    r["verrouille"] = c.reglages.verrouille;
    r["mises_a_jour"] = c.reglages.mises_a_jour;
    j["reglages"] = std::move(r);
    j["explication"] = c.explication;
    return j;
}

std::string sortie(const serveur::Constat& constat, bool json) {
    if (json) {
        // Indents by two spaces and leaves non-ASCII characters as they are. The replace handler
        // matters: by default dump throws on invalid UTF-8, whereas here the bad bytes become
        // replacement characters.
        return rapport_json(constat).dump(2, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace) +
               "\n";
    }
    return caracteres::utf8_repare(rapport_texte(constat));
}

int code_sortie(const serveur::Constat& constat) {
    return constat.reglages.serveur ? 0 : 1;
}

std::expected<Options, std::string> lire_options(int argc, const char* const* argv) {
    Options options;
    // Starts after the program name. With no arguments the loop does not run and the defaults ask
    // for the text report.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto refus = [&](std::string_view pourquoi) {
            // L'argument vient tel quel de la ligne de commande : pas forcément de l'UTF-8.
            const auto cite = guillemets(caracteres::utf8_repare(a));
            return std::unexpected("ombrelis-reglages : " + std::string(pourquoi) + " " + cite +
                                   "\n");
        };
        if (a == "--json") {
            if (options.json) {
                return refus("option donnée deux fois :");
            }
            options.json = true;
        } else if (a == "--aide" || a == "--help" || a == "-h") {
            // Testing argc rather than the options seen so far refuses help beside anything else,
            // in either order: "--json --aide" has argc 3 and fails here. A successful result
            // therefore never has both flags set.
            if (argc != 2) {
                return refus("option qui s'emploie seule :");
            }
            options.aide = true;
        } else if (a.starts_with("-")) {
            // A lone "-" lands here as an unknown option; an empty argument goes to the next
            // branch.
            return refus("option inconnue");
        } else {
            return refus("argument inattendu (la commande ne prend aucun fichier)");
        }
    }
    return options;
}

} // namespace diagnostic
