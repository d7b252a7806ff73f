#pragma once
// Serveurs HTTP et HTTPS de test sur 127.0.0.1 : réponses scriptées par cible,
// modes de blocage, relevé des requêtes reçues.

#include "http/client.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
// Générés avec la commande openssl dans `dossier` ; lève une exception en cas d'échec.
Certificats generer_certificats(const std::filesystem::path& dossier);

// Dossier temporaire supprimé à la destruction.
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

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:port/" ou "https://…/".
    std::string base() const;

    // Une cible sans script reçoit 404.
    void repondre(const std::string& cible, ReponseScriptee reponse);
    void rediriger(const std::string& cible, const std::string& location, int statut = 302);
    std::vector<RequeteRecue> requetes() const;

private:
    struct Impl;
    void accepter();
    void servir(int fd);

    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    int ecoute_ = -1;
    int reveil_[2] = {-1, -1};
    bool arret_ = false;
    mutable std::mutex mutex_;
    std::condition_variable arret_cv_;
    std::map<std::string, ReponseScriptee> scripts_;
    std::vector<RequeteRecue> requetes_;
    std::vector<int> clients_;
    std::vector<std::thread> fils_;
    std::thread accepteur_;
};

// Un port de 127.0.0.1 sur lequel personne n'écoute.
std::uint16_t port_ferme();

} // namespace test_http
