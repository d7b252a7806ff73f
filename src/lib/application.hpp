#pragma once
// La poignée de l'application et le point d'entrée du programme.

#include "coquille/coquille.hpp"
#include "http/client.hpp"
#include "lib/etat.hpp"
#include "mise_a_jour/verification.hpp"
#include "serveur/reglages.hpp"
#include "systeme/systeme.hpp"
#include "url/url.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lib {

// Ce que l'application demande aux autres modules ; remplaçable dans les essais.
struct Services {
    systeme::Systeme systeme;
    std::function<serveur::Reglages()> lire_reglages;
    std::function<std::expected<void, std::string>(const url::Url&)> enregistrer_choix;
    std::function<std::expected<void, std::string>(const url::Url&)> sonder;
    // Une vérification de mise à jour, du début à la fin (dialogues compris).
    std::function<void(const url::Url& serveur, bool interactif)> verifier_mise_a_jour;
};

// Une par processus ; chaque gestionnaire et chaque tâche en garde sa copie (Poignee).
struct Application {
    Application(coquille::Coquille& c, Services s) : coquille(c), services(std::move(s)) {}

    coquille::Coquille& coquille;
    Services services;
    std::shared_ptr<Etat> etat; // créé par l'étape d'installation, avant toute fenêtre
    std::atomic<std::uint64_t> compteur_fenetres{1};
};
using Poignee = std::shared_ptr<Application>;

// Assemble, installe et fait tourner l'application ; rend le statut de sortie
// (0, ou 101 après un échec du démarrage, diagnostic sur la sortie d'erreur).
int executer(coquille::Coquille& coquille, Services services);

// Le contexte des vérifications de mise à jour : services du système, configuration
// figée, et les arguments du démarrage, que seul l'installeur reçoit (pour relancer
// l'application comme elle l'a été) ; l'application ne les lit jamais.
mise_a_jour::Contexte contexte_mise_a_jour(coquille::Coquille& coquille,
                                           const systeme::Systeme& systeme,
                                           http::FabriqueClient fabrique,
                                           std::vector<std::string> arguments);

// Les services réels : réglages et sonde du module serveur, vérification de mise
// à jour du module mise_a_jour.
Services services_reels(coquille::Coquille& coquille, const systeme::Systeme& systeme,
                        http::FabriqueClient fabrique, std::vector<std::string> arguments = {});

// Le programme : executer avec les services réels et le client HTTP du système.
// `arguments` : ceux de la ligne de commande, sans le nom du programme.
int lancer(coquille::Coquille& coquille, const systeme::Systeme& systeme,
           std::vector<std::string> arguments);

} // namespace lib
