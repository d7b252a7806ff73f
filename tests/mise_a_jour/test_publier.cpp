// outils/publier : ce qu'il signe et annonce passe les contrôles de l'application
// (requête, manifeste, choix du paquet, signature, version signée) ; un paquet ou un
// manifeste retouché après coup est refusé.

#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/manifeste.hpp"
#include "mise_a_jour/minisign.hpp"
#include "mise_a_jour/requete.hpp"
#include "mise_a_jour/signature.hpp"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace mise_a_jour;
using testing::HasSubstr;

namespace {

std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void ecrire(const fs::path& p, std::string_view contenu) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the script or a later read opens the file. An existing file is replaced, which the altered
    // manifest test relies on.
    std::ofstream(p, std::ios::binary) << contenu;
}

// Quotes a word for the POSIX shell. The text must not itself contain a single quote, which would
// close the quoting early.
std::string cite(const std::string& t) {
    return "'" + t + "'";
}

// Code de sortie de publier.py ; sa sortie d'erreur dans `erreur`.
int publier(const fs::path& dossier, const fs::path& paquet, const std::string& version,
            const std::string& url, const std::string& autres = "", std::string* erreur = nullptr) {
    const auto cle = fs::path(essais::signataire().dossier) / "cle.sec";
    // The values are quoted one by one, but `autres` goes in as it stands so that it can carry
    // several words, such as --notes 'Corrections.'. Standard input comes from /dev/null so that
    // the script can't wait for typed input, and the error output replaces erreur.txt on each
    // call.
    const std::string commande =
        "python3 " + cite(std::string(OMBRELIS_RACINE) + "/outils/publier/publier.py") +
        " --paquet " + cite(paquet.string()) + " --version " + cite(version) + " --cle " +
        cite(cle.string()) + " --url " + cite(url) + " --manifeste " +
        cite((dossier / "manifeste.json").string()) + " " + autres + " </dev/null >/dev/null 2>" +
        cite((dossier / "erreur.txt").string());
    const int etat = std::system(commande.c_str());
    if (erreur != nullptr) {
        *erreur = lire(dossier / "erreur.txt");
    }
    // std::system returns a wait status, not the exit code: on Linux an exit code of 1 arrives as
    // 256. A shell ended by a signal gives -1, which no test expects and so counts as a failure.
    return WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
}

// A published site in miniature: the folder receives the packages, their signatures and the
// manifest, while the map holds what the scripted client will serve at each address.
struct Publication {
    essais::DossierTemporaire dossier;
    std::map<std::string, std::string> paquets; // adresse → octets

    fs::path ajouter(const std::string& nom, std::string octets) {
        const auto chemin = dossier.chemin() / nom;
        ecrire(chemin, octets);
        paquets["https://s.fr/paquets/" + nom] = std::move(octets);
        return chemin;
    }
};

// La vérification de l'application, de la requête au contrôle de la version signée.
std::expected<std::string, std::string>
verifier_comme_l_application(const Publication& pub, const Cible& cible,
                             const std::map<std::string, std::string>* servis = nullptr) {
    essais::ClientScripte client;
    // This must be the exact address that interroger() asks for, since replies are looked up by
    // address. For a Debian copy it ends in /linux/x86_64/deb/1.0.5.
    const std::string requete = "https://s.fr/api/bureau/mise-a-jour/" + cible.systeme + "/" +
                                cible.architecture + "/" + cible.type_paquet + "/" + cible.version;
    // The manifest is read from disk on each call, so a test can alter the file between two
    // verifications and see the effect.
    client.reponses[requete] =
        http::Reponse{200, {}, lire(pub.dossier.chemin() / "manifeste.json"), {}};
    // `servis` replaces the published bytes to imitate a server that delivers something else; null
    // means the packages as they were added.
    for (const auto& [adresse, octets] : servis ? *servis : pub.paquets) {
        client.reponses[adresse] = http::Reponse{200, {}, octets, {}};
    }
    const auto adresse = url::parse(requete);
    // The result has two levels: an error when the query fails, and an empty value when it
    // succeeds with nothing to offer. The second becomes a text of this helper's own so that tests
    // can tell the two apart.
    auto trouvee = interroger(client, *adresse, cible);
    if (!trouvee) {
        return std::unexpected(trouvee.error());
    }
    if (!*trouvee) {
        return std::unexpected(std::string("aucune mise à jour"));
    }
    const auto paquet = telecharger(client, **trouvee);
    if (!paquet) {
        return std::unexpected(paquet.error());
    }
    // The signature is checked over the downloaded bytes first; the comment it returns then
    // supplies the signed version. Comparing that version with the announced one catches a
    // manifest that pairs a valid signature with another version number.
    const auto commentaire =
        verifier_signature(*paquet, (*trouvee)->signature, essais::signataire().cle_publique);
    if (!commentaire) {
        return std::unexpected(commentaire.error());
    }
    if (auto v = verifier_version_signee(*commentaire, (*trouvee)->version, true); !v) {
        return std::unexpected(v.error());
    }
    // Returning the address lets the caller see which package was chosen, not just that one
    // passed.
    return (*trouvee)->url;
}

// The opening of a Debian package: the ar marker, a 60-byte header announcing a 4-byte
// debian-binary member, and its content "2.0\n". The 3000 letters after these 72 bytes are filler,
// not real archive members.
const std::string deb =
    "!<arch>\ndebian-binary   1734567890  0     0     100644  4         `\n2.0\n" +
    std::string(3000, 'd');
const std::string exe = "MZ" + std::string(3000, 'e');
const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(3000, 'm');

TEST(Publier, LesPaquetsPubliesPassentLesControlesDeLApplication) {
    Publication pub;
    // Three calls build up one manifest: each adds its package and keeps the earlier entries. The
    // leading v of "v1.0.6" is dropped, so the next two calls name the same version, and the notes
    // given just once are still there at the end.
    const auto chemin_deb = pub.ajouter("planivo_1.0.6_amd64.deb", deb);
    const auto chemin_exe = pub.ajouter("Ombrelis-1.0.6.exe", exe);
    const auto chemin_msi = pub.ajouter("Ombrelis-1.0.6.msi", msi);
    ASSERT_EQ(publier(pub.dossier.chemin(), chemin_deb, "v1.0.6",
                      "https://s.fr/paquets/planivo_1.0.6_amd64.deb", "--notes 'Corrections.'"),
              0);
    ASSERT_EQ(publier(pub.dossier.chemin(), chemin_exe, "1.0.6",
                      "https://s.fr/paquets/Ombrelis-1.0.6.exe"),
              0);
    ASSERT_EQ(publier(pub.dossier.chemin(), chemin_msi, "1.0.6",
                      "https://s.fr/paquets/Ombrelis-1.0.6.msi"),
              0);

    // Le manifeste, lu par l'application.
    const auto manifeste = lire_manifeste(lire(pub.dossier.chemin() / "manifeste.json"));
    ASSERT_TRUE(manifeste) << manifeste.error();
    EXPECT_EQ(manifeste->version, "1.0.6");
    EXPECT_EQ(manifeste->notes, "Corrections.");
    ASSERT_TRUE(manifeste->date_publication);
    ASSERT_TRUE(manifeste->plateformes);
    // Three packages give four keys: besides its nsis key, the exe also fills the plain
    // windows-x86_64 key, which serves copies whose package type has no key of its own.
    std::vector<std::string> cles;
    for (const auto& [cle, paquet] : *manifeste->plateformes) {
        cles.push_back(cle);
    }
    EXPECT_THAT(cles, testing::UnorderedElementsAre("linux-x86_64-deb", "windows-x86_64-nsis",
                                                    "windows-x86_64", "windows-x86_64-msi"));
    // Chaque paquet Windows a la sienne.
    EXPECT_NE(manifeste->plateformes->at("windows-x86_64-nsis").signature,
              manifeste->plateformes->at("windows-x86_64-msi").signature);
    // La signature est celle du fichier .minisig posé à côté du paquet.
    EXPECT_EQ(essais::depuis_base64(manifeste->plateformes->at("linux-x86_64-deb").signature),
              lire(chemin_deb.string() + ".minisig"));

    // The last case, with type "unknown", has no matching key and must fall back to the plain
    // Windows entry, hence the exe.
    const struct {
        Cible cible;
        std::string attendu;
    } cas[] = {
        {{"linux", "x86_64", "deb", "1.0.5"}, "planivo_1.0.6_amd64.deb"},
        {{"windows", "x86_64", "nsis", "1.0.5"}, "Ombrelis-1.0.6.exe"},
        {{"windows", "x86_64", "msi", "1.0.5"}, "Ombrelis-1.0.6.msi"},
        {{"windows", "x86_64", "unknown", "1.0.5"}, "Ombrelis-1.0.6.exe"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.cible.type_paquet);
        const auto verifie = verifier_comme_l_application(pub, c.cible);
        ASSERT_TRUE(verifie) << verifie.error();
        EXPECT_EQ(*verifie, "https://s.fr/paquets/" + c.attendu);
    }
    // Une copie déjà à jour n'a rien à prendre.
    EXPECT_EQ(verifier_comme_l_application(pub, {"linux", "x86_64", "deb", "1.0.6"}).error(),
              "aucune mise à jour");
    // Une copie marquée AppImage ne prend pas le .deb.
    EXPECT_THAT(verifier_comme_l_application(pub, {"linux", "x86_64", "appimage", "1.0.5"}).error(),
                HasSubstr("platforms"));
}

TEST(Publier, UnPaquetOuUnManifesteRetouchesSontRefuses) {
    Publication pub;
    const auto chemin = pub.ajouter("planivo_1.0.6_amd64.deb", deb);
    ASSERT_EQ(publier(pub.dossier.chemin(), chemin, "1.0.6",
                      "https://s.fr/paquets/planivo_1.0.6_amd64.deb"),
              0);
    const Cible cible{"linux", "x86_64", "deb", "1.0.5"};
    // The untouched publication must pass first; otherwise the refusals below could come from a
    // faulty setup rather than from the alterations.
    ASSERT_TRUE(verifier_comme_l_application(pub, cible));

    // Un octet changé dans le paquet servi.
    auto retouches = pub.paquets;
    // Position 100 lies in the filler after the 72 header bytes, so 'd' (0x64) becomes 'e' (0x65).
    // Size and format stay the same, which leaves the signature as the check that has to notice.
    retouches.begin()->second[100] ^= 1;
    EXPECT_EQ(verifier_comme_l_application(pub, cible, &retouches).error(),
              "The signature verification failed");

    // Le manifeste annonce une autre version que celle signée.
    auto json = nlohmann::json::parse(lire(pub.dossier.chemin() / "manifeste.json"));
    // The signature and the package stay as they were, so the signature check still passes and the
    // version comparison has to refuse. The new number is above the 1.0.5 of the copy, so the
    // update is still offered and that step is reached.
    json["version"] = "1.0.7";
    ecrire(pub.dossier.chemin() / "manifeste.json", json.dump());
    EXPECT_THAT(verifier_comme_l_application(pub, cible).error(),
                HasSubstr("The update was signed for version 1.0.6 but the update endpoint "
                          "announced version 1.0.7"));
}

TEST(Publier, RefusAvantDeSigner) {
    Publication pub;
    const auto chemin = pub.ajouter("planivo.deb", deb);
    const auto zip = pub.ajouter("planivo.zip", "PK\x03\x04" + std::string(100, 'z'));
    std::string erreur;
    // One fault per case: a version with two numbers instead of three, an address that isn't
    // https, and a package of another format.
    const struct {
        fs::path paquet;
        std::string version, url, attendu;
    } cas[] = {
        {chemin, "1.0", "https://s.fr/p.deb", "n'est pas une version sémantique"},
        {chemin, "1.0.6", "http://s.fr/p.deb", "doit être absolue et commencer par https://"},
        {zip, "1.0.6", "https://s.fr/p.zip", "genre de paquet inconnu"},
    };
    // The cases share one folder, so the absence of a manifest and of a .minisig must hold after
    // each of them. The accepted publication comes after the loop because it creates both.
    for (const auto& c : cas) {
        SCOPED_TRACE(c.attendu);
        EXPECT_EQ(publier(pub.dossier.chemin(), c.paquet, c.version, c.url, "", &erreur), 1);
        EXPECT_THAT(erreur, HasSubstr(c.attendu));
        EXPECT_FALSE(fs::exists(pub.dossier.chemin() / "manifeste.json"));
        EXPECT_FALSE(fs::exists(c.paquet.string() + ".minisig"));
    }
    // Un manifeste d'une autre version n'est pas mélangé au nouveau.
    ASSERT_EQ(publier(pub.dossier.chemin(), chemin, "1.0.6", "https://s.fr/p.deb"), 0);
    // These bytes are kept to show that the refused 1.0.7 leaves the existing manifest exactly as
    // it was.
    const auto avant = lire(pub.dossier.chemin() / "manifeste.json");
    EXPECT_EQ(publier(pub.dossier.chemin(), chemin, "1.0.7", "https://s.fr/p.deb", "", &erreur), 1);
    EXPECT_THAT(erreur, HasSubstr("annonce la version 1.0.6, pas 1.0.7"));
    EXPECT_EQ(lire(pub.dossier.chemin() / "manifeste.json"), avant);
}

// Un paquet Debian construit par dpkg-deb ; son /usr/bin/planivo porte `cle` (le Base64
// de la clé publique) au milieu d'autres octets, comme le vrai programme.
fs::path paquet_debian(const fs::path& dossier, const std::string& nom,
                       const std::optional<std::string>& cle) {
    // The tree to pack stands beside the future .deb, under the same name with .racine added. The
    // host needs dpkg-deb for this helper to work.
    const auto racine = dossier / (nom + ".racine");
    fs::create_directories(racine / "DEBIAN");
    fs::create_directories(racine / "usr/bin");
    ecrire(racine / "DEBIAN/control", "Package: ombrelis\nVersion: 1.0.6\nArchitecture: amd64\n"
                                      "Maintainer: Essai <essai@exemple.fr>\nDescription: essai\n");
    // Without a key the program gets another name, so the package has no planivo to examine. The
    // literal is split after \x7F because the E of ELF would otherwise be read as a hexadecimal
    // digit of the escape. The explicit lengths keep the NUL bytes: 1 + 3 + 2 makes 6 for the
    // first string, 1 + 5 makes 6 for the last.
    ecrire(racine / (cle ? "usr/bin/planivo" : "usr/bin/autre"), std::string("\x7F"
                                                                             "ELF\0\0",
                                                                             6) +
                                                                     cle.value_or("") +
                                                                     std::string("\0suite", 6));
    const auto paquet = dossier / (nom + ".deb");
    // With --root-owner-group the packed files belong to root even though the test runs as an
    // ordinary user.
    const std::string commande = "dpkg-deb --root-owner-group --build " + cite(racine.string()) +
                                 " " + cite(paquet.string()) + " >/dev/null 2>&1";
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a path can't do.
    EXPECT_EQ(std::system(commande.c_str()), 0);
    return paquet;
}

// Un paquet Debian dont planivo ne connaît pas la clé qui le signe n'est pas publié : il
// serait proposé, téléchargé en entier, puis refusé à la vérification.
TEST(Publier, PaquetDebianQuiNeConnaitPasLaCle) {
    const std::string cle_livree =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDM4RjBDNzEwMjM5QjZBClJXUnFteU1ReC9BNE"
        "JFRkpLaWRPdTNqcVVhRElvTCtjQnVrRk1VUmVnazJ2ODFDTEJsQUpDZTRLCg==";
    const struct {
        const char* nom;
        std::optional<std::string> cle;
        bool publie;
    } cas[] = {
        {"planivo connaît la clé", essais::signataire().cle_publique, true},
        {"planivo construit avec la clé par défaut", cle_livree, false},
        {"sans planivo : rien à en dire", std::nullopt, true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Publication pub;
        const auto chemin = paquet_debian(pub.dossier.chemin(), "ombrelis_1.0.6_amd64", c.cle);
        std::string erreur;
        // The exit code, the manifest and the .minisig must agree: a refused package leaves
        // neither file behind, so the key check has to come before signing.
        EXPECT_EQ(publier(pub.dossier.chemin(), chemin, "1.0.6", "https://s.fr/p.deb", "", &erreur),
                  c.publie ? 0 : 1);
        EXPECT_EQ(fs::exists(pub.dossier.chemin() / "manifeste.json"), c.publie);
        EXPECT_EQ(fs::exists(chemin.string() + ".minisig"), c.publie);
        if (!c.publie) {
            // The refusal must name the key that the program accepts and the build option that
            // changes it, so that whoever publishes can act on it.
            EXPECT_THAT(erreur, HasSubstr("n'accepte que la clé 438F0C710239B6A, pas la clé "));
            EXPECT_THAT(erreur, HasSubstr("-DOMBRELIS_CLE_PUBLIQUE="));
        }
    }
}

} // namespace
