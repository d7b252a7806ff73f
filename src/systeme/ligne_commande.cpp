/*
 * Splits a parameter string into arguments in a single left-to-right pass, where the outer loop
 * skips blanks and the inner one builds one argument while tracking whether it is inside quotes.
 */
#include "systeme/ligne_commande.hpp"

namespace systeme {

std::vector<std::string> decouper_parametres(std::string_view p) {
    std::vector<std::string> resultat;
    std::size_t i = 0;
    const auto blanc = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < p.size() && blanc(p[i])) {
            ++i;
        }
        if (i >= p.size()) {
            break;
        }
        std::string courant;
        bool cite = false;
        // Inside quotes blanks belong to the argument, and an unclosed quote extends it to the end
        // of the string. An argument written as "" is still pushed, as an empty string.
        while (i < p.size() && (cite || !blanc(p[i]))) {
            if (p[i] == '\\') {
                std::size_t n = 0;
                while (i < p.size() && p[i] == '\\') {
                    ++n;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote. With an
                // even count the quote is not consumed, so the next turn treats it as a delimiter.
                if (i < p.size() && p[i] == '"') {
                    courant.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        courant += '"';
                        ++i;
                    }
                } else {
                    courant.append(n, '\\');
                }
            } else if (p[i] == '"') {
                if (cite && i + 1 < p.size() && p[i + 1] == '"') {
                    courant += '"';
                    i += 2;
                } else {
                    cite = !cite;
                    ++i;
                }
            } else {
                courant += p[i++];
            }
        }
        resultat.push_back(std::move(courant));
    }
    return resultat;
}

} // namespace systeme
