#include "http/client.hpp"
#include "http/serveur_test.hpp"
#ifdef _WIN32
#include "http/winhttp/echecs.hpp"
#endif

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using test_http::Mode;
using test_http::ReponseScriptee;
using test_http::ServeurTest;
using ::testing::HasSubstr;

namespace {

// Les requêtes vers 127.0.0.1 ne doivent jamais passer par un mandataire de l'environnement
// (sous Windows, WinHTTP ne lit pas l'environnement : le préfixe d'essai n'a pas de mandataire).
class SansMandataire : public ::testing::Environment {
public:
    void SetUp() override {
#ifndef _WIN32
        setenv("no_proxy", "127.0.0.1,localhost", 1);
#endif
    }
};
// Registered during static initialisation, before any test runs. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const environnement = ::testing::AddGlobalTestEnvironment(new SansMandataire);

// Builds a client on each call and moves it out, since a unique_ptr cannot be copied. In
// client()->get(...) the temporary owner lives until the request has finished.
std::unique_ptr<http::Client> client() {
    auto c = http::client_systeme();
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

// Returns the value of the first header whose name matches exactly, case included. The marker text
// keeps a missing header distinct from an empty one.
std::string entete(const http::Entetes& e, std::string_view nom) {
    for (const auto& [n, v] : e) {
        if (n == nom) {
            return v;
        }
    }
    return "<absent>";
}

TEST(ClientHttp, RenvoieStatutEntetesCorpsEtEnvoieSeulementLesEntetesDemandes) {
    ServeurTest serveur;
    serveur.repondre("/a?b=1", ReponseScriptee{201, {{"X-Test", "oui"}}, "bonjour", Mode::normal});
    const struct {
        http::Entetes demandes;
        std::vector<std::string> recus; // noms attendus, dans l'ordre, hors Host
    } cas[] = {
        {{}, {}},
        {{{"User-Agent", "UA/1"}, {"Accept", "*/*"}}, {"User-Agent", "Accept"}},
    };
    // The first case asks for no headers and expects none beyond those filtered out below, which
    // catches defaults such as the Accept header libcurl adds on its own.
    for (const auto& c : cas) {
        auto r = client()->get({serveur.base() + "a?b=1", c.demandes, 5s, 10});
        ASSERT_TRUE(r.has_value()) << r.error().description;
        EXPECT_EQ(r->statut, 201);
        EXPECT_EQ(r->corps, "bonjour");
        EXPECT_EQ(entete(r->entetes, "X-Test"), "oui");
        EXPECT_FALSE(r->echec_corps);
        const auto requete = serveur.requetes().back();
        EXPECT_EQ(requete.methode, "GET");
        EXPECT_EQ(requete.cible, "/a?b=1");
        std::vector<std::string> noms;
        for (const auto& [nom, valeur] : requete.entetes) {
            if (nom == "Host") {
                EXPECT_EQ(valeur, "127.0.0.1:" + std::to_string(serveur.port()));
            } else if (nom == "Connection") {
                // WinHTTP gère lui-même la connexion (en-tête de saut, pas de l'échange).
                EXPECT_TRUE(valeur == "Keep-Alive" || valeur == "close") << valeur;
            } else {
                noms.push_back(nom);
            }
        }
        EXPECT_EQ(noms, c.recus);
    }
}

TEST(ClientHttp, LimiteDeRedirections) {
    ServeurTest serveur;
    // Builds the chain /r0 to /r11, with 302 for even numbers and 301 for odd ones. From /r1 there
    // are ten hops, /r1 to /r10, exactly the limit of 10; from /r0 there are eleven, one too many.
    for (int i = 0; i < 11; ++i) {
        serveur.rediriger("/r" + std::to_string(i), "/r" + std::to_string(i + 1),
                          i % 2 ? 301 : 302);
    }
    serveur.repondre("/r11", ReponseScriptee{200, {}, "fin", Mode::normal});
    auto dix = client()->get({serveur.base() + "r1", {}, 5s, 10});
    ASSERT_TRUE(dix.has_value()) << dix.error().description;
    EXPECT_EQ(dix->corps, "fin");
    EXPECT_EQ(entete(dix->entetes, "Location"), "<absent>"); // en-têtes de la réponse finale

    auto onze = client()->get({serveur.base() + "r0", {}, 5s, 10});
    ASSERT_FALSE(onze.has_value());
    EXPECT_EQ(onze.error().type, http::TypeEchec::autre);
    EXPECT_THAT(onze.error().description, HasSubstr("redirect"));
}

TEST(ClientHttp, SeulsHttpEtHttpsSontSuivis) {
    ServeurTest serveur;
    serveur.rediriger("/ftp", "ftp://127.0.0.1/x");
    serveur.rediriger("/fichier", "file:///etc/passwd");
    // The first two addresses reach a foreign scheme through a redirect, the third names it
    // directly, so the restriction must cover the initial address as well as the hops.
    for (const auto& url :
         {serveur.base() + "ftp", serveur.base() + "fichier", std::string("file:///etc/passwd")}) {
        auto r = client()->get({url, {}, 5s, 10});
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().type, http::TypeEchec::autre) << url;
    }
}

TEST(ClientHttp, EchecsTypes) {
    test_http::DossierTemporaire dossier;
    const auto inconnus = test_http::certificats_inconnus(dossier.chemin() / "inconnus");
    ServeurTest https(inconnus);
    https.repondre("/", ReponseScriptee{200, {}, "ok", Mode::normal});
    ServeurTest en_clair;
    en_clair.repondre("/", ReponseScriptee{200, {}, "ok", Mode::normal});
    const struct {
        std::string url;
        http::TypeEchec type;
        const char* cause; // extrait attendu des causes
    } cas[] = {
        // Pas de TLS sur ce port : la poignée de main échoue, le certificat n'y est pour rien.
        {"https://127.0.0.1:" + std::to_string(en_clair.port()) + "/", http::TypeEchec::connexion,
         ""},
        {"http://127.0.0.1:" + std::to_string(test_http::port_ferme()) + "/",
         http::TypeEchec::connexion, "127.0.0.1"},
        {"http://serveur.invalid/", http::TypeEchec::resolution, "serveur.invalid"},
        {"https://Serveur.INVALID.:8443/x", http::TypeEchec::resolution, "Could not resolve host"},
#ifdef _WIN32
        // Wine rend pour une autorité inconnue l'échec de la poignée de main (12157), là où
        // Windows rend l'échec du certificat (12175, voir EchecsWinHttp) : il ne distingue
        // pas les deux, c'est donc la connexion qui échoue.
        {https.base(), http::TypeEchec::connexion, "secure channel"},
#else
        {https.base(), http::TypeEchec::certificat, "certificate"},
#endif
    };
    // Le délai borne seulement l'essai (une poignée de main TLS sous forte charge dépasse
    // parfois 5 s) : chaque cas échoue de lui-même bien avant.
    for (const auto& c : cas) {
        auto r = client()->get({c.url, {}, 60s, 10});
        ASSERT_FALSE(r.has_value()) << c.url;
        EXPECT_EQ(r.error().type, c.type) << c.url << " : " << r.error().description;
        EXPECT_FALSE(r.error().description.empty());
        ASSERT_EQ(r.error().causes.size(), 1u) << c.url;
        EXPECT_THAT(r.error().causes[0], HasSubstr(c.cause));
    }
    // Une autorité que le client reconnaît rend le serveur fiable.
    const auto reconnus = test_http::certificats_reconnus(dossier.chemin() / "reconnus");
    ServeurTest fiable(reconnus);
    fiable.repondre("/", ReponseScriptee{200, {}, "ok", Mode::normal});
    auto avec_ac = test_http::client_reconnaissant(reconnus);
    ASSERT_TRUE(avec_ac.has_value());
    auto r = (*avec_ac)->get({fiable.base(), {}, 5s, 10});
    ASSERT_TRUE(r.has_value()) << r.error().description << " : "
                               << testing::PrintToString(r.error().causes);
    EXPECT_EQ(r->corps, "ok");
}

TEST(ClientHttp, LeDelaiCouvreToutLEchangeCorpsCompris) {
    ServeurTest serveur;
    serveur.repondre("/muet", ReponseScriptee{200, {}, "", Mode::muet});
    serveur.repondre("/corps",
                     ReponseScriptee{200, {{"X-Tete", "1"}}, "{\"debut\":", Mode::corps_bloque});

    auto muet = client()->get({serveur.base() + "muet", {}, 300ms, 10});
    ASSERT_FALSE(muet.has_value());
    EXPECT_EQ(muet.error().type, http::TypeEchec::delai);

    auto corps = client()->get({serveur.base() + "corps", {}, 300ms, 10});
    ASSERT_TRUE(corps.has_value()) << corps.error().description;
    EXPECT_EQ(corps->statut, 200);
    EXPECT_EQ(entete(corps->entetes, "X-Tete"), "1");
    ASSERT_TRUE(corps->echec_corps);
    EXPECT_EQ(corps->echec_corps->type, http::TypeEchec::delai);

    // Une redirection dont la cible se tait n'est pas une tête de réponse finale.
    serveur.rediriger("/vers-muet", "/muet");
    auto redirige = client()->get({serveur.base() + "vers-muet", {}, 300ms, 10});
    ASSERT_FALSE(redirige.has_value());
    EXPECT_EQ(redirige.error().type, http::TypeEchec::delai);

    // Une tête qui arrive octet par octet ne relance pas le délai à chaque octet : l'échange
    // entier s'arrête à l'échéance, bien avant la fin de la tête (plus de 9 s).
    serveur.repondre("/lente", ReponseScriptee{200, {}, "fin", Mode::tete_lente});
    const auto debut = std::chrono::steady_clock::now();
    auto lente = client()->get({serveur.base() + "lente", {}, 500ms, 10});
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
    ASSERT_FALSE(lente.has_value());
    EXPECT_EQ(lente.error().type, http::TypeEchec::delai);
}

TEST(ClientHttp, UnRefusEstRenduDesSaTeteSansLireSonCorps) {
    ServeurTest serveur;
    serveur.repondre("/404", ReponseScriptee{404, {{"X-Tete", "1"}}, "introuvable", Mode::normal});
    serveur.repondre("/404-bloque", ReponseScriptee{404, {}, "<html>", Mode::corps_bloque});
    serveur.repondre("/500-bloque", ReponseScriptee{500, {}, "", Mode::corps_bloque});
    serveur.rediriger("/vers-404-bloque", "/404-bloque");
    serveur.repondre("/200-bloque", ReponseScriptee{200, {}, "<html>", Mode::corps_bloque});
    // Un client qui lirait le corps bloqué reviendrait avec un échec du corps (délai).
    for (const auto& [cible, statut] : {std::pair<std::string, long>{"404", 404},
                                        {"404-bloque", 404},
                                        {"500-bloque", 500},
                                        {"vers-404-bloque", 404}}) {
        auto r = client()->get({serveur.base() + cible, {}, 20s, 10});
        ASSERT_TRUE(r.has_value()) << cible << " : " << r.error().description;
        EXPECT_EQ(r->statut, statut) << cible;
        // Even /404, whose body is complete and available, comes back empty: the error status
        // alone decides that the body is dropped.
        EXPECT_EQ(r->corps, "") << cible;
        EXPECT_FALSE(r->echec_corps) << cible << " : " << r->echec_corps->description;
    }
    EXPECT_EQ(entete(client()->get({serveur.base() + "404", {}, 20s, 10})->entetes, "X-Tete"), "1");
    // Un succès, lui, attend son corps.
    auto succes = client()->get({serveur.base() + "200-bloque", {}, 300ms, 10});
    ASSERT_TRUE(succes.has_value());
    ASSERT_TRUE(succes->echec_corps);
    EXPECT_EQ(succes->echec_corps->type, http::TypeEchec::delai);
}

TEST(ClientHttp, LeCorpsEstBorne) {
    ServeurTest serveur;
    const std::string mille(1000, 'x');
    serveur.repondre("/annonce", ReponseScriptee{200, {}, mille, Mode::normal});
    serveur.repondre("/annonce-bloque", ReponseScriptee{200, {}, mille, Mode::corps_bloque});
    serveur.repondre("/sans-longueur", ReponseScriptee{200, {}, mille, Mode::normal, false});
    serveur.repondre("/gros",
                     ReponseScriptee{200, {}, std::string(3u << 20, 'y'), Mode::normal, false});
    const struct {
        const char* cible;
        std::size_t borne;
        bool refuse;
    } cas[] = {
        {"annonce", 1000, false},
        {"annonce", 999, true},
        // Annoncé trop grand : refusé dès la tête, sans attendre le corps qui se tait.
        {"annonce-bloque", 1999, true},
        {"sans-longueur", 1000, false},
        {"sans-longueur", 999, true},
        {"gros", 1u << 20, true},
    };
    for (const auto& c : cas) {
        http::Requete requete{serveur.base() + c.cible, {}, 20s, 10};
        requete.corps_max = c.borne;
        auto r = client()->get(requete);
        ASSERT_TRUE(r.has_value()) << c.cible << " : " << r.error().description;
        EXPECT_EQ(r->statut, 200);
        if (c.refuse) {
            ASSERT_TRUE(r->echec_corps) << c.cible << " " << c.borne;
            EXPECT_EQ(r->echec_corps->description, http::description_corps_trop_grand);
            EXPECT_LE(r->corps.size(), c.borne);
        } else {
            EXPECT_FALSE(r->echec_corps) << c.cible << " " << c.borne;
            EXPECT_EQ(r->corps, mille);
        }
    }
    // Sans taille annoncée, le corps est reçu par blocs : il revient entier et dans l'ordre.
    std::string varie((300u << 10) + 17, '\0');
    for (std::size_t i = 0; i < varie.size(); ++i) {
        varie[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    serveur.repondre("/varie", ReponseScriptee{200, {}, varie, Mode::normal, false});
    auto r = client()->get({serveur.base() + "varie", {}, 20s, 10});
    ASSERT_TRUE(r.has_value()) << r.error().description;
    EXPECT_FALSE(r->echec_corps);
    EXPECT_TRUE(r->corps == varie) << r->corps.size();
}

#ifndef _WIN32
// Une limite d'espace d'adressage (RLIMIT_AS) n'a pas d'équivalent sous Windows ; le client
// WinHTTP rattrape le manque de mémoire de la même façon (client_winhttp.cpp).
TEST(ClientHttp, LeManqueDeMemoireEstUnEchecPasUneException) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "les sanitiseurs réservent l'espace d'adressage que l'essai limite";
#else
    ServeurTest serveur;
    serveur.repondre("/gros",
                     ReponseScriptee{200, {}, std::string(96u << 20, 'z'), Mode::normal, false});
    auto c = client();
    // Dans un fils dont l'espace d'adressage ne laisse que 32 Mio de plus : le corps, sans
    // borne, ne tient pas. Une exception qui traverserait libcurl le ferait avorter.
    const pid_t fils = fork();
    if (fils == 0) {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(f);
        }
        const rlimit limite{static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) +
                                (32u << 20),
                            RLIM_INFINITY};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limite) != 0) {
            _exit(2);
        }
        http::Requete requete{serveur.base() + "gros", {}, 20s, 10};
        requete.corps_max = std::numeric_limits<std::size_t>::max();
        const auto r = c->get(requete);
        _exit(!r || r->echec_corps ? 0 : 1);
    }
    int statut = 0;
    ASSERT_EQ(waitpid(fils, &statut, 0), fils);
    ASSERT_TRUE(WIFEXITED(statut)) << "signal " << WTERMSIG(statut);
    EXPECT_EQ(WEXITSTATUS(statut), 0);
#endif
}
#endif

TEST(ClientHttp, EnTeteAvecSautDeLigneRefuse) {
    ServeurTest serveur;
    auto r = client()->get({serveur.base(), {{"X-A", "1\r\nX-Injecte: 2"}}, 5s, 10});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(serveur.requetes().empty());
}

#ifdef _WIN32
// Seuls les échecs du certificat portent le message du certificat ; l'échec de la poignée
// de main TLS (12157 : pas de TLS sur le port, versions sans rien de commun) est un échec
// de la connexion.
TEST(EchecsWinHttp, LeGenreSuitLeCode) {
    const struct {
        unsigned long code;
        http::TypeEchec type;
    } cas[] = {
        {12157, http::TypeEchec::connexion},  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
        {12175, http::TypeEchec::certificat}, // ERROR_WINHTTP_SECURE_FAILURE
        {12045, http::TypeEchec::certificat}, // autorité inconnue
        {12037, http::TypeEchec::certificat}, // date
        {12038, http::TypeEchec::certificat}, // nom
        {12169, http::TypeEchec::certificat}, // certificat invalide
        {12170, http::TypeEchec::certificat}, // révoqué
        {12002, http::TypeEchec::delai},
        {10060, http::TypeEchec::delai}, // ce que Wine rend pour un délai
        {12007, http::TypeEchec::resolution},
        {12029, http::TypeEchec::connexion},
        {12030, http::TypeEchec::autre},
        {4242, http::TypeEchec::autre},
    };
    for (const auto& c : cas) {
        const auto echec = http::winhttp::echec_winhttp(c.code, "https://a.fr port 443");
        EXPECT_EQ(echec.type, c.type) << c.code;
        ASSERT_EQ(echec.causes.size(), 1u);
        EXPECT_THAT(echec.causes[0], HasSubstr(std::to_string(c.code)));
        // La sonde nomme le certificat dès que ces mots paraissent dans les causes.
        if (c.type != http::TypeEchec::certificat) {
            for (const char* mot : {"certificat", "trust"}) {
                EXPECT_THAT(echec.causes[0], ::testing::Not(HasSubstr(mot))) << c.code;
            }
        }
    }
}
#endif

} // namespace
