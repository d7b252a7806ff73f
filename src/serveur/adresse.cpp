/*
 * Turns typed text into a canonical server address, or into a French refusal message.
 * verifier_adresse trims Unicode blanks at both ends, then trailing slashes, adds https when no
 * scheme is written, and leaves the syntax to url::parse. Only https is accepted, apart from http
 * for localhost and 127.0.0.1.
 */
#include "serveur/adresse.hpp"

#include <cstdint>

namespace serveur {
namespace {

constexpr std::string_view message_vide = "Indiquez l'adresse du serveur.";
constexpr std::string_view message_invalide = "Cette adresse n'est pas valable.";
constexpr std::string_view message_schema = "L'adresse doit commencer par https://.";

// Propriété Unicode White_Space (stable depuis Unicode 6.3).
bool est_blanc(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Longueur de la séquence UTF-8 d'un blanc commençant en `i`, ou 0.
std::size_t blanc_en_tete(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto o = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const auto c0 = o(0);
    if (c0 < 0x80) {
        return est_blanc(c0) ? 1 : 0;
    }
    if ((c0 & 0xE0) == 0xC0 && s.size() >= 2 && (o(1) & 0xC0) == 0x80) {
        const char32_t c = ((c0 & 0x1Fu) << 6) | (o(1) & 0x3Fu);
        // The lower bound rejects overlong forms: C0 A0 decodes to 0x20, a blank, but is below
        // 0x80 and so gives 0.
        return c >= 0x80 && est_blanc(c) ? 2 : 0;
    }
    if ((c0 & 0xF0) == 0xE0 && s.size() >= 3 && (o(1) & 0xC0) == 0x80 && (o(2) & 0xC0) == 0x80) {
        const char32_t c = ((c0 & 0x0Fu) << 12) | ((o(1) & 0x3Fu) << 6) | (o(2) & 0x3Fu);
        return c >= 0x800 && est_blanc(c) ? 3 : 0;
    }
    return 0;
}

// Longueur d'un blanc qui termine `s`, ou 0 (les blancs font au plus 3 octets).
std::size_t blanc_en_queue(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        // The match must span exactly n bytes, so only a whole character is cut: for U+00A0 (C2
        // A0), n = 1 sees a lone A0 and gets 0, then n = 2 matches.
        if (blanc_en_tete(s.substr(s.size() - n)) == n) {
            return n;
        }
    }
    return 0;
}

} // namespace

std::expected<url::Url, std::string> verifier_adresse(std::string_view texte) {
    while (const auto n = blanc_en_tete(texte)) {
        texte.remove_prefix(n);
    }
    while (const auto n = blanc_en_queue(texte)) {
        texte.remove_suffix(n);
    }
    while (!texte.empty() && texte.back() == '/') {
        texte.remove_suffix(1);
    }
    if (texte.empty()) {
        return std::unexpected(std::string(message_vide));
    }

    std::string complet;
    // "hote:8443" has no "://" and gets the https prefix; http on the local machine must therefore
    // be typed out.
    if (texte.find("://") == std::string_view::npos) {
        complet = "https://";
    }
    complet += texte;

    const auto analysee = url::parse(complet);
    if (!analysee || !analysee->has_host()) {
        return std::unexpected(std::string(message_invalide));
    }
    const auto& schema = analysee->scheme();
    // The has_host test above must come first, since serialized_host is dereferenced here without
    // a check.
    const auto& hote = *analysee->serialized_host();
    const bool accepte =
        schema == "https" || (schema == "http" && (hote == "localhost" || hote == "127.0.0.1"));
    if (!accepte) {
        return std::unexpected(std::string(message_schema));
    }
    return analysee->origin_with_root_path();
}

} // namespace serveur
