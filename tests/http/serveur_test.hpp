#pragma once
// Serveurs HTTP et HTTPS de test sur 127.0.0.1 : réponses scriptées par cible,
// modes de blocage, relevé des requêtes reçues.

#include "http/client.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_http {

struct RequeteRecue {
    std::string methode;
    std::string cible; // chemin et requête, tels que reçus
    http::Entetes entetes;
};

enum class Mode {
    normal,
    muet,         // accepte, lit la requête et ne répond jamais
    corps_bloque, // envoie la tête et une partie du corps, puis se tait
    tete_lente,   // envoie la tête un octet toutes les 150 ms, puis le corps
};

struct ReponseScriptee {
    int statut = 200;
    http::Entetes entetes;
    std::string corps;
    Mode mode = Mode::normal;
    // Faux : pas de Content-Length, le corps finit à la fermeture de la connexion.
    bool longueur = true;
};

// Autorité de test et certificat serveur (127.0.0.1 et localhost) qu'elle signe.
struct Certificats {
    std::filesystem::path ac;
    std::filesystem::path certificat;
    std::filesystem::path cle;
};
// Écrits dans `dossier` (ac.pem, serveur.pem, serveur.cle), valables de la veille à dans
// trente jours ; lève une exception en cas d'échec.
// Sous Windows, les serveurs tournent sous Linux : ce sont ceux de la course d'essais.
Certificats generer_certificats(const std::filesystem::path& dossier);

// Une autorité que le client du système ne connaît pas (certificat refusé)…
Certificats certificats_inconnus(const std::filesystem::path& dossier);
// … et une que le client d'essai reconnaît : sous Linux, le client libcurl la reçoit en
// fichier ; sous Windows, elle est dans le magasin Root de la machine du préfixe d'essai
// et le client est celui du système.
Certificats certificats_reconnus(const std::filesystem::path& dossier);
std::expected<std::unique_ptr<http::Client>, std::string>
client_reconnaissant(const Certificats& certificats);

// Une commande du shell de Linux (openssl, minisign…), son code de sortie. Sous Wine,
// c'est serveur_essai qui la lance : ses chemins s'écrivent avec chemin_linux().
int commande_linux(const std::string& commande);
// Le chemin tel que Linux le voit (sous Wine, celui d'un fichier du lecteur Z:).
std::string chemin_linux(const std::filesystem::path& chemin);
// Où créer les dossiers d'essai : un dossier que Linux voit aussi (sous Wine, celui que
// sous_wine.sh donne au programme).
std::filesystem::path racine_temporaire();

// Dossier temporaire (sous racine_temporaire()) supprimé à la destruction.
class DossierTemporaire {
public:
    DossierTemporaire();
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::filesystem::path& chemin() const { return chemin_; }

private:
    std::filesystem::path chemin_;
};

class ServeurTest {
public:
    ServeurTest();                                // HTTP
    explicit ServeurTest(const Certificats& tls); // HTTPS
    ~ServeurTest();
    ServeurTest(const ServeurTest&) = delete;
    ServeurTest& operator=(const ServeurTest&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:port/" ou "https://…/".
    std::string base() const;

    // Une cible sans script reçoit 404.
    void repondre(const std::string& cible, ReponseScriptee reponse);
    void rediriger(const std::string& cible, const std::string& location, int statut = 302);
    std::vector<RequeteRecue> requetes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Un port de 127.0.0.1 sur lequel personne n'écoute.
std::uint16_t port_ferme();

} // namespace test_http
