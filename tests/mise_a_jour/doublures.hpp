#pragma once
// Doublures des couches de plateforme pour les essais de la mise à jour.

#include "coquille/dialogues.hpp"
#include "http/client.hpp"
#include "systeme/systeme.hpp"

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace essais {

// Réponses fixées par adresse ; une adresse inconnue échoue comme un refus de connexion.
class ClientScripte : public http::Client {
public:
    std::map<std::string, std::expected<http::Reponse, http::Echec>> reponses;
    std::vector<http::Requete> requetes;

    std::expected<http::Reponse, http::Echec> get(const http::Requete& requete) override {
        requetes.push_back(requete);
        if (const auto it = reponses.find(requete.url); it != reponses.end()) {
            return it->second;
        }
        return std::unexpected(http::Echec{http::TypeEchec::connexion, "Connection refused", {}});
    }
};

// Un client à usage unique (ce que rend une fabrique) qui délègue au serveur simulé partagé.
class ClientPartage : public http::Client {
public:
    explicit ClientPartage(std::shared_ptr<ClientScripte> c) : client_(std::move(c)) {}
    std::expected<http::Reponse, http::Echec> get(const http::Requete& r) override {
        return client_->get(r);
    }

private:
    std::shared_ptr<ClientScripte> client_;
};

// Chaque réponse n'est calculée que lorsque la vérification attend le dialogue
// (future différée) : un dialogue jamais attendu reste « ouvert », et un dialogue
// montré alors qu'un autre est ouvert est relevé.
class DialoguesEnregistres : public coquille::Dialogues {
public:
    std::vector<coquille::Dialogue> montres;
    std::vector<bool> reponses; // consommées dans l'ordre ; faux ensuite
    int attendus = 0;
    bool chevauchement = false;

    std::future<bool> montrer(coquille::Dialogue dialogue) override {
        if (ouvert_) {
            chevauchement = true;
        }
        ouvert_ = true;
        const std::size_t rang = montres.size();
        montres.push_back(std::move(dialogue));
        return std::async(std::launch::deferred, [this, rang] {
            ouvert_ = false;
            ++attendus;
            return rang < reponses.size() && reponses[rang];
        });
    }

private:
    bool ouvert_ = false;
};

class EnvironnementFixe : public systeme::Environnement {
public:
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> variable(std::string_view nom) const override {
        if (const auto it = variables.find(nom); it != variables.end()) {
            return it->second;
        }
        return std::nullopt;
    }
};

class DossiersFixes : public systeme::DossiersConnus {
public:
    std::optional<std::filesystem::path> temp;
    std::optional<std::filesystem::path> telechargement;
    std::optional<std::filesystem::path> donnees_itinerantes() const override { return {}; }
    std::optional<std::filesystem::path> telechargements() const override { return telechargement; }
    std::optional<std::filesystem::path> donnees_machine() const override { return {}; }
    std::optional<std::filesystem::path> temporaire() const override { return temp; }
};

class LanceurEnregistre : public systeme::Lanceur {
public:
    struct Lancement {
        std::filesystem::path programme;
        std::string parametres;
    };
    std::vector<Lancement> lancements;
    std::optional<std::string> echec; // texte rendu au lieu de lancer

    std::expected<void, std::string> ouvrir(const std::filesystem::path& programme,
                                            std::string_view parametres) override {
        lancements.push_back({programme, std::string(parametres)});
        if (echec) {
            return std::unexpected(*echec);
        }
        return {};
    }
};

// Dossier temporaire neuf, effacé à la destruction.
class DossierTemporaire {
public:
    DossierTemporaire();
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::filesystem::path& chemin() const { return chemin_; }
    std::vector<std::filesystem::path> contenu() const;

private:
    std::filesystem::path chemin_;
};

} // namespace essais
