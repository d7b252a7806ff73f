// La remise d'un démarrage, telle que la première copie la lit : jamais d'exception ; un
// démarrage lu se réécrit et se relit à l'identique ; reçu par morceaux, il donne la même
// issue qu'en un bloc ; seul un démarrage lu ou trop long est accusé.

#include "coquille/remise.hpp"

#include "commun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto message = fuzz::texte(donnees, taille);
    const auto issue = coquille::decoder_demarrage(message);
    if (issue) {
        EXIGER(coquille::decoder_demarrage(coquille::coder_demarrage(*issue)) == issue);
    } else if (message.size() > coquille::taille_max_remise) {
        EXIGER(issue.error() == coquille::RefusRemise::trop_long);
    }

    // Des morceaux de 1 à 64 octets, la taille prise dans le message lui-même.
    const std::size_t pas = taille == 0 ? 1 : 1 + donnees[0] % 64;
    coquille::ReceptionRemise reception;
    for (std::size_t i = 0; i < message.size(); i += pas) {
        reception.ajouter(message.substr(i, pas));
    }
    EXIGER(reception.fin() == issue);
    EXIGER(reception.a_accuser() ==
           (issue.has_value() || issue.error() == coquille::RefusRemise::trop_long));
    return 0;
}
