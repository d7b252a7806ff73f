#include "serveur/adresse.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view vide = "Indiquez l'adresse du serveur.";
constexpr std::string_view invalide = "Cette adresse n'est pas valable.";
constexpr std::string_view schema = "L'adresse doit commencer par https://.";

TEST(VerifierAdresse, Table) {
    const struct {
        std::string_view saisie;
        std::string_view attendu; // adresse canonique, ou message de refus
    } cas[] = {
        // Rien d'utile.
        {"", vide},
        {"   ", vide},
        {"///", vide},
        {" \t\n/ ", vide},
        {"\u00A0\u2003\u3000\u0085", vide},
        // Nom d'hôte nu, barres finales, blancs Unicode autour.
        {"planivo.exemple.fr", "https://planivo.exemple.fr/"},
        {"planivo.exemple.fr/", "https://planivo.exemple.fr/"},
        {"planivo.exemple.fr////", "https://planivo.exemple.fr/"},
        {"  planivo.exemple.fr/  ", "https://planivo.exemple.fr/"},
        {"\u00A0planivo.exemple.fr\u00A0", "https://planivo.exemple.fr/"},
        {"\u3000\u2003planivo.exemple.fr\u2028\u0085", "https://planivo.exemple.fr/"},
        {"planivo.exemple.fr:8443/accueil", "https://planivo.exemple.fr:8443/"},
        // Majuscules, IDN, IPv4 sous forme courte.
        {"HTTPS://PLANIVO.Exemple.FR/", "https://planivo.exemple.fr/"},
        {"intranet.société.fr", "https://intranet.xn--socit-esab.fr/"},
        {"https://INTRANET.SOCIÉTÉ.FR", "https://intranet.xn--socit-esab.fr/"},
        {"https://10.1", "https://10.0.0.1/"},
        // Ports.
        {"https://planivo.exemple.fr:443", "https://planivo.exemple.fr/"},
        {"https://planivo.exemple.fr:8443", "https://planivo.exemple.fr:8443/"},
        {"https://planivo.exemple.fr:08443/", "https://planivo.exemple.fr:8443/"},
        // Chemin, requête, fragment, identifiants : il ne reste que l'origine.
        {"https://moi:secret@planivo.exemple.fr/a/b?c=1#d", "https://planivo.exemple.fr/"},
        {"https://planivo.exemple.fr/app/?x#y", "https://planivo.exemple.fr/"},
        {"moi@planivo.exemple.fr", "https://planivo.exemple.fr/"},
        // http seulement pour la machine locale, après normalisation.
        {"http://localhost:8080", "http://localhost:8080/"},
        {"http://LOCALHOST/", "http://localhost/"},
        {"http://127.0.0.1", "http://127.0.0.1/"},
        {"http://127.1:3000/x", "http://127.0.0.1:3000/"},
        {"http://localhost:80", "http://localhost/"},
        {"http://planivo.exemple.fr", schema},
        {"http://[::1]/", schema},
        {"http://localhost.", schema},
        {"ftp://planivo.exemple.fr", schema},
        {"file:///etc/passwd", schema},
        {"ws://localhost", schema},
        // Pas une URL, ou pas d'hôte.
        {"hôte:abc", invalide},
        {"planivo.exemple.fr:99999", invalide},
        {"https://exemple fr", invalide},
        {"https://[::1", invalide},
        // Les barres finales partent avant la règle du "://" : "https://" devient
        // "https:", qui reçoit https:// devant (hôte "https", port vide).
        {"https://", "https://https/"},
        {"foo://", "https://foo/"},
        {"mailto:moi@exemple.fr", "https://exemple.fr/"},
        {"a:b://c", invalide},
    };
    for (const auto& c : cas) {
        const auto r = serveur::verifier_adresse(c.saisie);
        const std::string obtenu = r ? r->href() : r.error();
        EXPECT_EQ(obtenu, c.attendu) << "saisie : \"" << c.saisie << "\"";
    }
}

} // namespace
