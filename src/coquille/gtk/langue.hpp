#pragma once
// Les textes de GTK et de WebKit (boîte d'impression, bulles de validation des
// formulaires…) en français, quelle que soit la langue de la session : tous les
// textes que l'utilisateur lit sont français.

namespace coquille::gtk {

// À appeler avant que GTK ne démarre : fixe la langue des catalogues de messages
// de ce processus et de ceux qu'il lance (les processus web de WebKit), et règle
// les catégories de la locale d'après la session comme GTK l'aurait fait.
void franciser();

} // namespace coquille::gtk
