/*
 * Parses a text that must be one JSON object and turns each refusal into a French message for the
 * person who edits the file. lire_objet_strict first rejects a byte order mark and NUL bytes, then
 * has the text prepared, parses it and watches for repeated known members through a callback. When
 * nlohmann::json throws a parse error, message_lecteur combines the explanation from
 * ce_qui_ne_va_pas with the place computed by position. That explanation is found by matching the
 * library's English wording, so a change in those texts would alter which message is chosen.
 * Nothing is kept between calls.
 */
#include "serveur/json_strict.hpp"

#include "systeme/json_texte.hpp"

#include <set>
#include <string>

namespace serveur {

namespace detail {

namespace {

// Ligne et colonne (en caractères, de 1) de l'octet `octet` du texte.
std::string position(std::string_view texte, std::size_t octet) {
    const auto debut_ligne = texte.rfind('\n', octet == 0 ? 0 : octet - 1);
    const std::size_t debut =
        octet == 0 || debut_ligne == std::string_view::npos ? 0 : debut_ligne + 1;
    std::size_t ligne = 1;
    for (std::size_t i = 0; i < debut; ++i) {
        ligne += texte[i] == '\n';
    }
    std::size_t colonne = 1;
    for (std::size_t i = debut; i < octet; ++i) {
        // Les octets de suite d'un caractère UTF-8 ne comptent pas.
        colonne += (static_cast<unsigned char>(texte[i]) & 0xC0) != 0x80;
    }
    return "ligne " + std::to_string(ligne) + ", colonne " + std::to_string(colonne);
}

// Returns a view on what lies between the first avant and the next apres. Without avant the result
// is empty; without apres it runs to the end, which lets callers read messages whose optional tail
// is absent.
std::string_view entre(std::string_view texte, std::string_view avant, std::string_view apres) {
    const auto debut = texte.find(avant);
    if (debut == std::string_view::npos) {
        return {};
    }
    texte.remove_prefix(debut + avant.size());
    return texte.substr(0, texte.find(apres));
}

// Début du dernier jeton commencé avant l'octet `fin` : le lecteur s'arrête au bout d'un
// jeton inattendu (« "poste.fr" »), l'administrateur le cherche par son début.
std::size_t debut_jeton(std::string_view texte, std::size_t fin) {
    // Replays a minimal split of the text from its start, since only that tells whether a quote
    // opens or closes a string. In {"a" "b"} with fin at 8, the second string opens at 5 and its
    // bytes do not move the mark, so 5 is returned.
    std::size_t debut = 0;
    bool chaine = false;
    bool mot = false; // un mot (true…) ou un nombre se poursuit tant que rien ne le sépare
    for (std::size_t i = 0; i < fin && i < texte.size(); ++i) {
        const char c = texte[i];
        if (chaine) {
            // Skips the escaped character, so that \" does not close the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                chaine = false;
            }
            continue;
        }
        const bool blanc = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool signe = std::string_view("{}[]:,\"").find(c) != std::string_view::npos;
        // A sign starts a token even when glued to a word, while a letter or digit does so only
        // after a blank, a sign or a string. In "true" the mark stays on the t.
        if (!blanc && (signe || !mot)) {
            debut = i;
        }
        chaine = c == '"';
        mot = !blanc && !signe;
    }
    return debut;
}

// Le caractère UTF-8 qui commence à l'octet `i`.
std::string_view caractere(std::string_view texte, std::size_t i) {
    // Takes the first byte, then up to three continuation bytes (10xxxxxx). The index may equal
    // the size of the text, which gives an empty view.
    std::size_t n = 1;
    while (i + n < texte.size() && (static_cast<unsigned char>(texte[i + n]) & 0xC0) == 0x80 &&
           n < 4) {
        ++n;
    }
    return texte.substr(i, n);
}

struct Faute {
    std::string quoi;
    std::size_t octet; // où la montrer ; la taille du texte : à sa fin
};

// Ce que dit le lecteur (textes fixes de nlohmann::json 3.11), en français : « syntax
// error while parsing <contexte> - <détail>[; last read: '…'][; expected <attendu>] ».
// `lus` : octets lus quand il s'est arrêté, la fin du texte comptant pour un.
Faute ce_qui_ne_va_pas(std::string_view quoi, std::string_view texte, std::size_t lus) {
    // These three pieces steer the whole choice below. From "while parsing object key - unexpected
    // '}'; expected string literal" come contexte "object key" and inattendu "'}'". The detail
    // piece serves the messages starting with "invalid", which come from the reading of a token.
    const auto contexte = entre(quoi, "while parsing ", " - ");
    const auto detail = entre(quoi, " - ", "; last read: ");
    const auto inattendu = entre(quoi, " - unexpected ", "; expected ");
    // The count of bytes read becomes the index of the last one. For a text of 5 bytes, 5 read
    // gives index 4; 6 read, the end included, gives 5, the size, which means the end of the text.
    const std::size_t dernier = lus == 0 || lus > texte.size() ? texte.size() : lus - 1;
    const std::size_t jeton = debut_jeton(texte, lus);
    // Two anchors: ici points at the byte where reading stopped, for faults inside a string, and
    // au_debut at the start of the token, for a token that is wrong as a whole.
    const auto ici = [&](std::string message) { return Faute{std::move(message), dernier}; };
    const auto au_debut = [&](std::string message) { return Faute{std::move(message), jeton}; };
    if (detail.starts_with("invalid string: missing closing quote")) {
        // La chaîne ouverte, pas la fin du texte où le lecteur l'a constaté.
        return Faute{"guillemet manquant (chaîne non fermée)", debut_jeton(texte, texte.size())};
    }
    if (detail.starts_with("invalid string: ill-formed UTF-8 byte")) {
        return ici("octet hors UTF-8 dans une chaîne (enregistrez le fichier en UTF-8)");
    }
    // Must precede the general control character test below, whose prefix matches this message
    // too.
    if (detail.starts_with("invalid string: control character U+000A")) {
        return ici("saut de ligne dans une chaîne (guillemet manquant, ou « \\n » à écrire)");
    }
    if (detail.starts_with("invalid string: control character ")) {
        const std::string code(entre(detail, "character U+", " "));
        return ici("caractère de commande U+" + code + " dans une chaîne (à écrire « \\u" + code +
                   " »)");
    }
    if (detail.starts_with("invalid string: forbidden character after backslash")) {
        // The reader stopped on the character after the backslash, so the place shown moves back
        // one byte to the backslash itself.
        return Faute{
            "« \\ » suivi d'un caractère non admis (une barre oblique inverse s'écrit « \\\\ »)",
            dernier > 0 ? dernier - 1 : 0};
    }
    if (detail.starts_with("invalid string: '\\u' must be followed")) {
        return ici("« \\u » doit être suivi de quatre chiffres hexadécimaux");
    }
    if (detail.starts_with("invalid string: surrogate")) {
        return ici("moitié de paire UTF-16 (\\uD800 à \\uDFFF) sans l'autre moitié");
    }
    if (detail.starts_with("invalid number")) {
        return au_debut("nombre mal écrit");
    }
    if (detail.starts_with("invalid BOM")) {
        return au_debut("marque d'ordre des octets incomplète");
    }
    if (detail.starts_with("invalid literal")) {
        // The library says only "invalid literal", so the cause is guessed from the first
        // character of the token, read as a whole because a curly quote takes three bytes in
        // UTF-8.
        const auto signe = caractere(texte, jeton);
        if (signe == "/") {
            return au_debut("commentaire (le JSON n'en admet pas)");
        }
        // Ce qu'un traitement de texte met à la place des guillemets droits.
        for (std::string_view guillemet : {"'", "\u2018", "\u2019", "\u201C", "\u201D", "\u00AB"}) {
            if (signe == guillemet) {
                return au_debut("« " + std::string(signe) + " » au lieu d'un guillemet droit (\")");
            }
        }
        const bool lettre = !signe.empty() && ((signe[0] >= 'a' && signe[0] <= 'z') ||
                                               (signe[0] >= 'A' && signe[0] <= 'Z'));
        // Comes before the choice on lettre: in {serveur: 1} the fault is the missing quotes
        // around a name, not an unknown word.
        if (contexte == "object key") {
            return au_debut("nom de membre attendu, entre guillemets droits (\")");
        }
        return au_debut(lettre
                            ? "mot inconnu (seuls true, false et null s'écrivent sans guillemets)"
                            : "caractère « " + std::string(signe) + " » inattendu");
    }
    // An early end of text outside a value means that something was left open. The "value" context
    // is left for the last line, as it covers an empty text and one cut after a colon.
    const bool fin = inattendu == "end of input";
    if (fin && contexte != "value") {
        return ici(contexte == "array" ? "« ] » manque (tableau non fermé)"
                                       : "« } » manque (objet non fermé)");
    }
    if (contexte == "object key") {
        // A closing brace where a name is due can only follow a comma, since {} is valid. In
        // {"a":1,} the brace is byte 7, so the message shows column 8.
        return au_debut(inattendu == "'}'" ? "virgule en trop avant « } »"
                                           : "nom de membre attendu, entre guillemets droits (\")");
    }
    if (contexte == "object separator") {
        return au_debut("« : » attendu après le nom du membre");
    }
    // A string right after a value is read as the next member's name, as in {"a":1 "b":2}, hence
    // the missing comma.
    if (contexte == "object") {
        return au_debut(inattendu == "string literal"
                            ? "virgule manquante entre deux membres"
                            : "« , » ou « } » attendu après la valeur du membre");
    }
    if (contexte == "array") {
        return au_debut(inattendu == "string literal"
                            ? "virgule manquante entre deux valeurs"
                            : "« , » ou « ] » attendu après une valeur du tableau");
    }
    // Has to be tested before the brackets below: in {}} the unexpected sign is also '}', but the
    // fault is extra text, not a missing value.
    if (quoi.ends_with("; expected end of input")) {
        return au_debut("texte en trop après la fin de l'objet");
    }
    if (inattendu == "']'") {
        return au_debut("virgule en trop avant « ] »");
    }
    // inattendu keeps the library's quotes, so substr(1, 1) takes the sign out of "'}'". {"a":}
    // ends here.
    if (inattendu == "'}'" || inattendu == "','") {
        return au_debut("valeur manquante avant « " + std::string(inattendu.substr(1, 1)) + " »");
    }
    return fin ? ici("le texte est vide ou s'arrête avant une valeur")
               : au_debut("valeur attendue");
}

// « JSON mal formé, ligne 1, colonne 19 : virgule en trop avant « } » ».
std::string message_lecteur(std::string_view texte, const nlohmann::json::parse_error& e) {
    // The text must be the very one given to the parser, because e.byte counts bytes in it.
    const auto faute = ce_qui_ne_va_pas(e.what(), texte, e.byte);
    const std::string ou = faute.octet >= texte.size()
                               ? "à la fin du texte (" + position(texte, texte.size()) + ")"
                               : position(texte, faute.octet);
    return "JSON mal formé, " + ou + " : " + faute.quoi;
}

} // namespace

const char* genre_json(const nlohmann::json& valeur) {
    switch (valeur.type()) {
    case nlohmann::json::value_t::array:
        return "un tableau";
    case nlohmann::json::value_t::string:
        return "une chaîne de caractères";
    case nlohmann::json::value_t::boolean:
        return "un booléen";
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::object:
        return "un objet";
    // Integers, unsigned integers and floating-point numbers are separate types in the library;
    // they all land here.
    default:
        return "un nombre";
    }
}

std::expected<nlohmann::json, std::string>
lire_objet_strict(std::string_view texte, std::initializer_list<std::string_view> connus) {
    // nlohmann saute en silence une marque UTF-8 en tête ; le format n'en veut pas.
    if (texte.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(
            std::string("le texte commence par une marque d'ordre des octets (BOM, U+FEFF)"));
    }
    // The nlohmann reader takes a NUL byte for the end of input, so whatever follows it would go
    // unnoticed without this check.
    if (const auto nul = texte.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("JSON mal formé, " + position(texte, nul) +
                               " : octet NUL (ce n'est pas un fichier texte)");
    }
    const auto prepare = systeme::preparer_json(texte);
    if (!prepare) {
        return std::unexpected("JSON mal formé : " + prepare.error());
    }
    std::string double_connu;
    std::set<std::string, std::less<>> vus;
    // The library keeps a single value for a repeated name, so repeats must be caught while
    // parsing. Depth 1 limits the check to keys of the outer object. Returning true keeps each
    // value in the result.
    const auto rappel = [&](int profondeur, nlohmann::json::parse_event_t evenement,
                            nlohmann::json& valeur) {
        if (profondeur == 1 && evenement == nlohmann::json::parse_event_t::key) {
            const auto& cle = valeur.get_ref<const std::string&>();
            for (std::string_view c : connus) {
                // insert runs only for a known name and fails on its second appearance.
                // double_connu keeps the first repeated name; repeated unknown names are let
                // through.
                if (cle == c && !vus.insert(cle).second && double_connu.empty()) {
                    double_connu = cle;
                }
            }
        }
        return true;
    };
    // Analyse stricte, bornes explicites : tout contenu après la valeur est une erreur.
    // Les exceptions du lecteur ne sortent pas d'ici : elles deviennent le message du refus.
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(prepare->begin(), prepare->end(), rappel, true);
    } catch (const nlohmann::json::parse_error& e) {
        // This handler must come before the one for the base class. The other receives errors that
        // are not about syntax, such as 1e999, a number too large to represent.
        return std::unexpected(message_lecteur(*prepare, e));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("JSON mal formé : ") + e.what());
    }
    // Valid JSON such as [] or 12 parses without error and is refused only here.
    if (!json.is_object()) {
        return std::unexpected(std::string("le contenu est ") + genre_json(json) +
                               ", pas un objet JSON");
    }
    // Checked after parsing, so a syntax error takes precedence over a repeated member.
    if (!double_connu.empty()) {
        return std::unexpected("le membre « " + double_connu + " » est donné deux fois");
    }
    return json;
}

} // namespace detail
} // namespace serveur
