#pragma once
// La valeur de LAUNCHAPPARGS : la ligne de commande de l'application relancée par le
// paquet Windows Installer, écrite sans aucun guillemet. msiexec de Windows lit "" comme
// un guillemet dans une valeur entre guillemets, celui de Wine les retire tous : seul un
// texte sans guillemet arrive partout tel quel. « " » s'écrit « %22 », « % » « %25 ».
// En-tête seul : l'application écrit la valeur (installeur.cpp), l'action de relance du
// paquet la relit (outils/windows/actions_msi.cpp, en UTF-16).

#include <string>
#include <string_view>

namespace mise_a_jour {

template <class C> std::basic_string<C> ecrire_arguments_relance(std::basic_string_view<C> ligne) {
    std::basic_string<C> valeur;
    for (const C c : ligne) {
        if (c == C('"')) {
            valeur += {C('%'), C('2'), C('2')};
        } else if (c == C('%')) {
            valeur += {C('%'), C('2'), C('5')};
        } else {
            valeur += c;
        }
    }
    return valeur;
}

// Réciproque : un « % » qui n'ouvre ni « %22 » ni « %25 » reste tel quel.
template <class C> std::basic_string<C> lire_arguments_relance(std::basic_string_view<C> valeur) {
    std::basic_string<C> ligne;
    for (std::size_t i = 0; i < valeur.size(); ++i) {
        if (valeur[i] == C('%') && i + 2 < valeur.size() && valeur[i + 1] == C('2') &&
            (valeur[i + 2] == C('2') || valeur[i + 2] == C('5'))) {
            ligne += valeur[i + 2] == C('2') ? C('"') : C('%');
            i += 2;
        } else {
            ligne += valeur[i];
        }
    }
    return ligne;
}

} // namespace mise_a_jour
