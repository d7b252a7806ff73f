#pragma once
// La coquille web vue par l'application : un point d'accès à chaque service de
// plateforme, la boucle d'événements et l'instance unique. Une implémentation par
// plateforme (coquille/gtk) et une en mémoire pour les tests.
//
// Ordre d'emploi (celui du programme, voir lib::executer) :
//   1. garder_instance_unique — avant toute lecture de réglages ;
//   2. installer_memoire_fenetres ;
//   3. enregistrer_menu, pont().enregistrer ;
//   4. l'étape d'installation de l'application (fenêtre principale, icône…) ;
//   5. executer, qui rend le statut de sortie.

#include "coquille/dialogues.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/pont.hpp"
#include "coquille/services.hpp"
#include "coquille/taches.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace coquille {

using GestionnaireMenu = std::function<void(const std::string& id)>;

class Coquille {
public:
    virtual ~Coquille() = default;

    virtual Fenetres& fenetres() = 0;
    virtual Dialogues& dialogues() = 0;
    virtual Notifications& notifications() = 0;
    virtual Ouvreur& ouvreur() = 0;
    virtual Plateau& plateau() = 0;
    virtual Taches& taches() = 0;
    virtual Pont& pont() = 0;

    // Instance unique, par identifiant d'application et session. Vrai : cette copie
    // est la première ; à chaque copie suivante, `ouvrir` est appelé sur le fil
    // d'interface (les données transmises sont ignorées). Faux : une copie tourne
    // déjà et a été prévenue ; le programme doit finir tout de suite, statut 0.
    // Une copie qui ne peut pas joindre la première démarre comme une première.
    virtual bool garder_instance_unique(std::function<void()> ouvrir) = 0;

    // Mémoire des fenêtres sur ce fichier : lu maintenant, écrit à la sortie
    // ordonnée seulement (fin de executer après la boucle).
    virtual void installer_memoire_fenetres(std::filesystem::path fichier) = 0;

    // Les choix du menu de l'icône arrivent ici, sur le fil d'interface.
    virtual void enregistrer_menu(GestionnaireMenu gestionnaire) = 0;

    // Demande à la boucle de finir avec ce statut. Si la demande ne peut pas être
    // portée, la coquille fait le ménage de sortie et termine le processus.
    virtual void quitter(int code) = 0;

    // Fait tourner la boucle d'événements sur le fil appelant (le fil d'interface)
    // jusqu'à quitter() ou la fermeture de la dernière fenêtre (statut 0), puis
    // fait le ménage de sortie (mémoire des fenêtres) et rend le statut.
    virtual int executer() = 0;
};

} // namespace coquille
