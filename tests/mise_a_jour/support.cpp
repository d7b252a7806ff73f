/*
 * Supplies the tests with real minisign signatures, throwaway folders and Base64 conversion. A key
 * pair is made by running the minisign program in a fresh folder; the public key is read back and
 * encoded, while the secret key stays on disk and is found again through the stored folder path.
 * Signing passes data through fixed file names in that folder, so two signing calls on the same
 * pair must not overlap. An external command that fails ends in an exception.
 */
#include "http/serveur_test.hpp"
#include "mise_a_jour/doublures.hpp"
#include "mise_a_jour/minisign.hpp"

#include <fstream>
#include <random>
#include <sodium.h>
#include <sstream>
#include <stdexcept>

namespace essais {

namespace {

// A file that can't be opened gives an empty string, not an exception.
std::string lire(const std::filesystem::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void ecrire(const std::filesystem::path& chemin, std::string_view contenu) {
    std::ofstream f(chemin, std::ios::binary);
    f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
}

// Inside single quotes the shell leaves tabs and spaces alone, so a trusted comment with several
// fields arrives as one argument.
std::string cite_texte(std::string_view texte) {
    std::string resultat = "'";
    resultat += texte;
    return resultat + "'";
}

// minisign est un programme Linux : sous Wine, il voit nos fichiers par le lecteur Z:.
std::string cite(const std::filesystem::path& chemin) {
    return cite_texte(test_http::chemin_linux(chemin));
}

// With stdin on /dev/null, a command that asks for input meets end of file instead of blocking the
// tests.
void executer(const std::string& commande) {
    if (test_http::commande_linux(commande + " </dev/null >/dev/null 2>&1") != 0) {
        throw std::runtime_error("échec de : " + commande);
    }
}

Signataire creer(const std::filesystem::path& dossier) {
    executer("minisign -G -W -p " + cite(dossier / "cle.pub") + " -s " + cite(dossier / "cle.sec"));
    return Signataire{base64(lire(dossier / "cle.pub")), dossier.string()};
}

} // namespace

DossierTemporaire::DossierTemporaire() {
    std::random_device alea;
    // create_directory returns false when the name is taken, so the loop draws another; an empty
    // chemin_ means no folder yet.
    for (int essai = 0; essai < 100 && chemin_.empty(); ++essai) {
        auto chemin = test_http::racine_temporaire() / ("ombrelis-essai-" + std::to_string(alea()));
        if (std::filesystem::create_directory(chemin)) {
            chemin_ = std::move(chemin);
        }
    }
    if (chemin_.empty()) {
        throw std::runtime_error("dossier temporaire impossible");
    }
}

DossierTemporaire::~DossierTemporaire() {
    // The error_code overload doesn't throw on a failed removal; an exception leaving a destructor
    // would end the process.
    std::error_code ignore;
    std::filesystem::remove_all(chemin_, ignore);
}

std::vector<std::filesystem::path> DossierTemporaire::contenu() const {
    std::vector<std::filesystem::path> r;
    for (const auto& e : std::filesystem::directory_iterator(chemin_)) {
        r.push_back(e.path());
    }
    return r;
}

std::string Signataire::signer(std::string_view donnees, std::string_view commentaire_confiance,
                               bool heritee) const {
    const std::filesystem::path d = dossier;
    ecrire(d / "paquet", donnees);
    std::filesystem::remove(d / "paquet.minisig");
    executer("minisign -S " + std::string(heritee ? "-l " : "") + "-s " + cite(d / "cle.sec") +
             " -m " + cite(d / "paquet") + " -x " + cite(d / "paquet.minisig") + " -t " +
             cite_texte(commentaire_confiance));
    return base64(lire(d / "paquet.minisig"));
}

const Signataire& signataire() {
    // Declared before the key pair, so the folder is destroyed after it and keeps cle.sec
    // available until the process exits.
    static DossierTemporaire dossier;
    static const Signataire s = creer(dossier.chemin());
    return s;
}

const Signataire& autre_signataire() {
    static DossierTemporaire dossier;
    static const Signataire s = creer(dossier.chemin());
    return s;
}

std::string base64(std::string_view octets) {
    std::string r(sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(r.data(), r.size(), reinterpret_cast<const unsigned char*>(octets.data()),
                      octets.size(), sodium_base64_VARIANT_ORIGINAL);
    // The computed length counts the terminator: 3 bytes give 5, then 4 characters here; empty
    // input gives 1, then 0.
    r.pop_back(); // zéro final
    return r;
}

std::string depuis_base64(std::string_view texte) {
    std::string r(texte.size(), '\0');
    std::size_t n = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(r.data()), r.size(), texte.data(),
                          texte.size(), "\n", &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("Base64 invalide");
    }
    r.resize(n);
    return r;
}

} // namespace essais
