#pragma once
// Une vérification de mise à jour, du texte de l'adresse au lancement de l'installeur,
// avec ses dialogues. Bloque l'appelant (une tâche de fond) tant qu'un dialogue attend.

#include "coquille/dialogues.hpp"
#include "http/client.hpp"
#include "systeme/systeme.hpp"
#include "url/url.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mise_a_jour {

struct Contexte {
    std::shared_ptr<coquille::Dialogues> dialogues;
    http::FabriqueClient fabrique_client;
    std::shared_ptr<const systeme::Environnement> environnement;
    std::shared_ptr<const systeme::DossiersConnus> dossiers;
    std::shared_ptr<systeme::Lanceur> lanceur;
    std::function<void(int)> terminer; // fin du processus quand l'installeur a démarré

    // Valeurs de la configuration figée.
    std::string nom_produit;
    std::string version;
    std::string type_paquet;  // marque de paquet, "unknown" sans marque
    std::string cle_publique; // Base64 de la clé publique minisign
    bool version_signee_requise = true;
    std::vector<std::string> arguments; // ceux à rendre à l'application relancée
};

// `serveur` : adresse canonique du serveur (origine suivie de « / »). `interactif` :
// lancée depuis le menu ; sinon l'absence de mise à jour et l'échec de la requête
// restent muets.
void verifier(const Contexte& contexte, const url::Url& serveur, bool interactif);

} // namespace mise_a_jour
