#pragma once
// Implémentation Linux du système, avec un environnement injectable pour les tests.

#include "systeme/systeme.hpp"

#include <memory>

namespace systeme::plateforme_linux {

// Variables d'environnement du processus.
std::shared_ptr<const Environnement> environnement_processus();

// Dossiers connus au sens XDG, lus depuis `environnement` :
// itinérant = $XDG_CONFIG_HOME, sinon ~/.config ;
// téléchargements = XDG_DOWNLOAD_DIR de user-dirs.dirs, sinon ~/Downloads ;
// machine = $ProgramData s'il est absolu, sinon /etc ; temporaire = $TMPDIR, sinon /tmp.
std::shared_ptr<const DossiersConnus> dossiers(std::shared_ptr<const Environnement> environnement);

// Pas de registre sous Linux : aucune clé ne s'ouvre.
std::shared_ptr<const Registre> registre_absent();

// Lance sans attendre ni passer par un shell ; paramètres découpés à la Windows ;
// un nom sans « / » est cherché dans PATH, comme le fait Windows.
std::shared_ptr<Lanceur> lanceur();

} // namespace systeme::plateforme_linux
