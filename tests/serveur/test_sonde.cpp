/*
 * Runs the server probe against scripted loopback servers and checks either success or the exact
 * French error text. The probe receives a client factory. In the network tests relais() usually
 * supplies it, wrapping a real client so that a test can shorten the timeout or keep a copy of the
 * request. ServeurTest answers at the other end and keeps what it received, so both ends of the
 * exchange can be compared. The last test swaps the network for a client that fails on demand,
 * which isolates the rules that turn a failure into a message.
 */
#include "http/serveur_test.hpp"
#include "serveur/sonde.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using test_http::Mode;
using test_http::ReponseScriptee;
using test_http::ServeurTest;

namespace {

class SansMandataire : public ::testing::Environment {
public:
    // Runs once before the first test. Without it, a proxy configured in the developer's or build
    // machine's environment could receive the loopback requests, and the probe would be judged on
    // the proxy's answers.
    void SetUp() override {
#ifndef _WIN32
        // The last argument overwrites an existing no_proxy, so an inherited value cannot leave
        // the loopback address out.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
#endif
    }
};
// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may free it.
const auto* const environnement = ::testing::AddGlobalTestEnvironment(new SansMandataire);

const std::string certificat_refuse =
    "Le certificat du serveur n'est pas reconnu par ce poste. Demandez à votre service "
    "informatique d'installer l'autorité de certification de votre organisation.";
const std::string refus_corps = "Ce serveur ne propose pas Ombrelis.";

url::Url adresse(const std::string& texte) {
    auto u = url::parse(texte);
    EXPECT_TRUE(u.has_value()) << texte;
    return *u;
}

// Relaie vers un vrai client en notant la requête ; le délai peut être raccourci.
class ClientRelais final : public http::Client {
public:
    // notees may be null, meaning nothing is recorded. It is not owned: the vector must outlive
    // every client built with it.
    ClientRelais(std::unique_ptr<http::Client> reel, std::optional<std::chrono::milliseconds> delai,
                 std::vector<http::Requete>* notees)
        : reel_(std::move(reel)), delai_(delai), notees_(notees) {}
    std::expected<http::Reponse, http::Echec> get(const http::Requete& requete) override {
        if (notees_ != nullptr) {
            // Recorded before the timeout is replaced, so the log holds the delay chosen by the
            // probe and not the shortened one used for the test.
            notees_->push_back(requete);
        }
        http::Requete r = requete;
        if (delai_) {
            r.delai = *delai_;
        }
        return reel_->get(r);
    }

private:
    std::unique_ptr<http::Client> reel_;
    std::optional<std::chrono::milliseconds> delai_;
    std::vector<http::Requete>* notees_;
};

http::FabriqueClient relais(std::optional<test_http::Certificats> ac = std::nullopt,
                            std::optional<std::chrono::milliseconds> delai = std::nullopt,
                            std::vector<http::Requete>* notees = nullptr) {
    // Captures by copy, since the factory outlives this call; only the vector behind notees stays
    // shared. Each call builds a new relay, so one factory can serve several probes.
    return [=]() -> std::expected<std::unique_ptr<http::Client>, std::string> {
        // With certificates given, the client recognises that authority; otherwise it is the
        // ordinary system client. A failure to build either one is passed on as the factory's own
        // error text.
        auto reel = ac ? test_http::client_reconnaissant(*ac) : http::client_systeme();
        if (!reel) {
            return std::unexpected(reel.error());
        }
        return std::make_unique<ClientRelais>(std::move(*reel), delai, notees);
    };
}

// Leaves the last member of ReponseScriptee at its default. The one case below that must not
// announce its size spells the structure out and passes false.
ReponseScriptee json(std::string corps, int statut = 200) {
    return ReponseScriptee{
        statut, {{"Content-Type", "application/json"}}, std::move(corps), Mode::normal};
}

// Pins down what counts as a valid presentation: one JSON object with a single, exactly matching
// "logiciel" member at the top level, and nothing but white space after it. Unknown members are
// tolerated, even with numbers too large for a double. On the size limit, the object takes 22
// bytes, so 65536 - 22 spaces give exactly 65536 bytes and pass, while one more space gives 65537
// and is refused. A 404 or 500 adds its status to the message; an empty 204 does not.
TEST(Sonde, ReponsesDUnServeurHttp) {
    ServeurTest serveur;
    const struct {
        const char* nom;
        ReponseScriptee reponse;
        std::optional<std::string> erreur; // nullopt : la sonde réussit
    } cas[] = {
        {"réponse attendue", json(R"({"logiciel":"planivo"})"), std::nullopt},
        {"membres en plus, espaces après",
         json(R"({"version":"2","logiciel":"planivo","x":{"logiciel":1}})"
              "\n "),
         std::nullopt},
        {"type de contenu indifférent",
         ReponseScriptee{200, {}, R"({"logiciel":"planivo"})", Mode::normal}, std::nullopt},
        {"204 sans corps", json("", 204), refus_corps},
        {"404", json("introuvable", 404), "Ce serveur ne propose pas Ombrelis (réponse 404)."},
        {"500 avec un corps correct", json(R"({"logiciel":"planivo"})", 500),
         "Ce serveur ne propose pas Ombrelis (réponse 500)."},
        {"page HTML",
         ReponseScriptee{200, {{"Content-Type", "text/html"}}, "<html></html>", Mode::normal},
         refus_corps},
        {"autre produit", json(R"({"logiciel":"autre"})"), refus_corps},
        {"capitales", json(R"({"logiciel":"PLANIVO"})"), refus_corps},
        {"espaces autour", json(R"({"logiciel":" planivo"})"), refus_corps},
        {"pas une chaîne", json(R"({"logiciel":true})"), refus_corps},
        {"donné deux fois", json(R"({"logiciel":"planivo","logiciel":"planivo"})"), refus_corps},
        {"absent", json(R"({})"), refus_corps},
        {"tableau", json(R"([{"logiciel":"planivo"}])"), refus_corps},
        {"contenu après la valeur", json(R"({"logiciel":"planivo"} {})"), refus_corps},
        {"marque d'ordre des octets", json("\xEF\xBB\xBF{\"logiciel\":\"planivo\"}"), refus_corps},
        {"UTF-8 invalide", json("{\"logiciel\":\"planivo\",\"x\":\"\xC3\"}"), refus_corps},
        // Le lexer s'arrêterait au NUL ; la suite compte, comme un espace à sa place.
        {"NUL puis une page", json(std::string(R"({"logiciel":"planivo"})") + '\0' + "<html>"),
         refus_corps},
        {"espace puis une page", json(R"({"logiciel":"planivo"} <html>)"), refus_corps},
        {"nombre immense dans un membre ignoré",
         json(R"({"logiciel":"planivo","autre":1e400,"x":[-1e999]})"), std::nullopt},
        // La présentation est bornée à 64 Kio, sa taille annoncée comme sa taille lue.
        {"64 Kio tout juste",
         json(R"({"logiciel":"planivo"})" + std::string((64u << 10) - 22, ' ')), std::nullopt},
        {"au-delà de 64 Kio",
         json(R"({"logiciel":"planivo"})" + std::string((64u << 10) - 21, ' ')), refus_corps},
        {"au-delà de 64 Kio, sans taille annoncée",
         ReponseScriptee{200,
                         {},
                         R"({"logiciel":"planivo"})" + std::string(1u << 20, ' '),
                         Mode::normal,
                         false},
         refus_corps},
    };
    for (const auto& c : cas) {
        // The same server and path serve the whole table; each pass scripts the path again before
        // probing.
        serveur.repondre("/api/bureau", c.reponse);
        const auto r = serveur::sonder_serveur(adresse(serveur.base()), relais());
        if (c.erreur) {
            // Comparing with std::unexpected also fails when the probe succeeds, so no separate
            // check for the absence of a value is needed.
            EXPECT_EQ(r, std::unexpected(*c.erreur)) << c.nom;
        } else {
            // The streamed message is evaluated only when the check fails, so error() is read only
            // when there is an error to read.
            EXPECT_TRUE(r.has_value()) << c.nom << " : " << r.error();
        }
    }
}

TEST(Sonde, EnvoieExactementLaRequeteAttendue) {
    ServeurTest serveur;
    serveur.repondre("/api/bureau", json(R"({"logiciel":"planivo"})"));
    std::vector<http::Requete> notees;
    // The empty braces give no certificates and no replacement timeout, so the request passes
    // through unchanged and its own values can be checked.
    ASSERT_TRUE(serveur::sonder_serveur(adresse(serveur.base()), relais({}, {}, &notees)));
    // Must stop the test here, because the lines below index the first element.
    ASSERT_EQ(notees.size(), 1u);
    EXPECT_EQ(notees[0].delai, 10s);
    EXPECT_EQ(notees[0].redirections_max, 10);

    const auto recues = serveur.requetes();
    ASSERT_EQ(recues.size(), 1u);
    EXPECT_EQ(recues[0].methode, "GET");
    EXPECT_EQ(recues[0].cible, "/api/bureau");
    // WinHTTP ajoute l'en-tête de saut « Connection » ; il ne dit rien de l'échange.
    http::Entetes entetes;
    for (const auto& [nom, valeur] : recues[0].entetes) {
        // Only this exact name and value pair is dropped. A Connection header with another value
        // stays in the list and makes the comparison fail.
        if (nom != "Connection" || valeur != "Keep-Alive") {
            entetes.emplace_back(nom, valeur);
        }
    }
    // Compares the whole list, so an added header, such as a cookie or a language preference,
    // fails the test just as a missing one does.
    EXPECT_EQ(entetes, (http::Entetes{{"Host", "127.0.0.1:" + std::to_string(serveur.port())},
                                      {"User-Agent", "Planivo-Bureau/1.0.5"},
                                      {"Accept", "*/*"}}));
}

// Follows a redirect to a path on the same server, then a 301 to another server on another port.
// The second half checks the limit of ten.
TEST(Sonde, Redirections) {
    ServeurTest premier;
    ServeurTest second;
    second.repondre("/ailleurs/bureau", json(R"({"logiciel":"planivo"})"));
    premier.rediriger("/api/bureau", "/etape");
    premier.rediriger("/etape", second.base() + "ailleurs/bureau", 301);
    EXPECT_TRUE(serveur::sonder_serveur(adresse(premier.base()), relais()));

    // Builds /api/bureau to /r1, /r1 to /r2 and so on up to /r10 to /r11: eleven redirects, one
    // more than the ten allowed. The first pass also replaces the redirect scripted above for
    // /api/bureau.
    for (int i = 0; i < 11; ++i) {
        premier.rediriger(i == 0 ? "/api/bureau" : "/r" + std::to_string(i),
                          "/r" + std::to_string(i + 1));
    }
    // The end of the chain gives a correct answer, so the failure can only come from the number of
    // redirects.
    premier.repondre("/r11", json(R"({"logiciel":"planivo"})"));
    EXPECT_EQ(serveur::sonder_serveur(adresse(premier.base()), relais()),
              std::unexpected(std::string(
                  "Le serveur n'a pas pu être joint (Number of redirects hit maximum amount).")));
}

// Each way of not reaching a server must give its own message. The temporary folder is declared
// first so that it is destroyed last, after the servers that use certificates created in it.
TEST(Sonde, EchecsDeConnexion) {
    test_http::DossierTemporaire dossier;
    const auto inconnus = test_http::certificats_inconnus(dossier.chemin() / "inconnus");
    ServeurTest https(inconnus);
    // Scripted with a correct answer, so that a probe which skipped certificate checking would
    // succeed and be noticed.
    https.repondre("/api/bureau", json(R"({"logiciel":"planivo"})"));
    const auto reconnus = test_http::certificats_reconnus(dossier.chemin() / "reconnus");
    ServeurTest fiable(reconnus);
    fiable.repondre("/api/bureau", json(R"({"logiciel":"planivo"})"));
    ServeurTest bloque;
    ServeurTest en_clair;
    const struct {
        const char* nom;
        std::string adresse;
        // Chosen per case because the outcome depends on the client as much as on the address: the
        // recognised authority passes only through a factory that was given its certificates.
        http::FabriqueClient fabrique;
        std::optional<std::string> erreur;
    } cas[] = {
        {"nom sous .invalid", "https://serveur-planivo.invalid/", relais(),
         "Serveur introuvable : vérifiez l'adresse."},
        {"port fermé", "http://127.0.0.1:" + std::to_string(test_http::port_ferme()) + "/",
         relais(), "Connexion au serveur impossible."},
        // Pas de TLS sur le port : la poignée de main échoue, le certificat n'y est pour rien.
        {"serveur en clair", "https://127.0.0.1:" + std::to_string(en_clair.port()) + "/", relais(),
         "Connexion au serveur impossible."},
#ifdef _WIN32
        // Wine rend 12157 (poignée de main) pour une autorité inconnue, où Windows rend 12175.
        {"autorité inconnue du poste", https.base(), relais(), "Connexion au serveur impossible."},
#else
        {"autorité inconnue du poste", https.base(), relais(), certificat_refuse},
#endif
        {"autorité reconnue par le client", fiable.base(), relais(reconnus), std::nullopt},
        {"client impossible", https.base(),
         [] {
             // The factory itself fails, so no request is sent and the address does not matter.
             // Its text must come out of the probe unchanged.
             return std::expected<std::unique_ptr<http::Client>, std::string>(std::unexpect,
                                                                              "pas de client");
         },
         "pas de client"},
    };
    for (const auto& c : cas) {
        const auto r = serveur::sonder_serveur(adresse(c.adresse), c.fabrique);
        if (c.erreur) {
            EXPECT_EQ(r, std::unexpected(*c.erreur)) << c.nom;
        } else {
            EXPECT_TRUE(r.has_value()) << c.nom << " : " << r.error();
        }
    }
}

// The moment of silence decides the message. With no response at all, the timeout is reported;
// once a 200 has arrived and the body stalls halfway, the server is treated as one that does not
// give the expected presentation.
TEST(Sonde, ServeursQuiSeTaisent) {
    ServeurTest serveur;
    serveur.repondre("/api/bureau", ReponseScriptee{200, {}, "", Mode::muet});
    // 300 ms replaces the probe's ten seconds to keep the test short; the mute server would not
    // answer in either case.
    EXPECT_EQ(serveur::sonder_serveur(adresse(serveur.base()), relais({}, 300ms)),
              std::unexpected(std::string("Le serveur ne répond pas (délai dépassé).")));
    serveur.repondre("/api/bureau",
                     ReponseScriptee{200, {}, R"({"logiciel":)", Mode::corps_bloque});
    EXPECT_EQ(serveur::sonder_serveur(adresse(serveur.base()), relais({}, 300ms)),
              std::unexpected(refus_corps));
}

// Passes no factory, so the default client and the unmodified timeout are used. This test
// therefore takes at least ten seconds.
TEST(Sonde, LeDelaiPropreDeLaSondeEstDeDixSecondes) {
    ServeurTest serveur;
    serveur.repondre("/api/bureau", ReponseScriptee{200, {}, "", Mode::muet});
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(serveur::sonder_serveur(adresse(serveur.base())),
              std::unexpected(std::string("Le serveur ne répond pas (délai dépassé).")));
    // Only the lower bound is checked, as a loaded machine may add time. The steady clock keeps a
    // change of system time from distorting the measure.
    EXPECT_GE(std::chrono::steady_clock::now() - debut, 10s);
}

// Un client qui échoue comme on le lui dit, pour l'ordre des règles de nommage.
class ClientEchec final : public http::Client {
public:
    explicit ClientEchec(http::Echec e) : echec_(std::move(e)) {}
    std::expected<http::Reponse, http::Echec> get(const http::Requete&) override {
        // Returns a copy of the stored failure, so the client gives the same answer however often
        // it is asked.
        return std::unexpected(echec_);
    }

private:
    http::Echec echec_;
};

// The table fixes the order of the rules. Certificate words in the causes win over the failure
// type: a timeout whose cause says "certificate" is named a certificate problem. A timeout comes
// next, so "could not resolve" does not change its message. Name resolution words then win over a
// connection failure, as with "Could not resolve proxy". What is left falls back to the connection
// message or to the general one with the description in brackets. Matching ignores case.
TEST(Sonde, NommerUnEchec) {
    using T = http::TypeEchec;
    const std::string delai = "Le serveur ne répond pas (délai dépassé).";
    const std::string introuvable = "Serveur introuvable : vérifiez l'adresse.";
    const struct {
        http::Echec echec;
        std::string attendu;
    } cas[] = {
        {{T::certificat, "x", {}}, certificat_refuse},
        {{T::autre, "x", {"SSL: CERTIFICATE verify failed"}}, certificat_refuse},
        {{T::autre, "x", {"a", "Trust anchor missing"}}, certificat_refuse},
        {{T::connexion, "x", {"Certificat expiré"}}, certificat_refuse},
        {{T::delai, "x", {"certificate"}}, certificat_refuse},
        {{T::delai, "x", {"could not resolve"}}, delai},
        {{T::autre, "x", {"DNS failure"}}, introuvable},
        {{T::autre, "x", {"No such host is known"}}, introuvable},
        {{T::autre, "x", {"getaddrinfo: NODENAME nor servname"}}, introuvable},
        {{T::connexion, "x", {"Could not resolve proxy"}}, introuvable},
        {{T::resolution, "x", {}}, introuvable},
        {{T::connexion, "Couldn't connect to server", {"refused"}},
         "Connexion au serveur impossible."},
        // La description de tête n'entre pas dans le texte des causes.
        {{T::autre, "certificate dns", {"autre"}},
         "Le serveur n'a pas pu être joint (certificate dns)."},
        {{T::autre, "Failure when receiving data from the peer", {}},
         "Le serveur n'a pas pu être joint (Failure when receiving data from the peer)."},
    };
    for (const auto& c : cas) {
        // No connection is made to this address, since the fake client answers in place of the
        // network. The lambda may capture by reference because the probe finishes within this
        // statement.
        const auto r = serveur::sonder_serveur(adresse("https://exemple.fr/"), [&] {
            return std::expected<std::unique_ptr<http::Client>, std::string>(
                std::make_unique<ClientEchec>(c.echec));
        });
        EXPECT_EQ(r, std::unexpected(c.attendu)) << c.echec.description;
    }
}

} // namespace
