#pragma once
// Les textes de GTK et de WebKit (boîte d'impression, bulles de validation des
// formulaires…) en français, quelle que soit la langue de la session : tous les
// textes que l'utilisateur lit sont français.

namespace coquille::gtk {

// À appeler avant que GTK ne démarre : fixe la langue des catalogues de messages
// de ce processus et de ceux qu'il lance (les processus web de WebKit), et règle
// les catégories de la locale d'après la session comme GTK l'aurait fait.
void franciser();

// L'environnement de la session tel qu'il était avant franciser() : ce que
// reçoivent les programmes de l'utilisateur que l'application lance (l'ouvreur du
// système et le navigateur qu'il démarre), qui gardent la langue de la session.
// À libérer par g_strfreev.
char** environnement_de_la_session();

} // namespace coquille::gtk
