// Contrôle d'adresse : une adresse acceptée est canonique et acceptée de nouveau telle quelle.

#include "serveur/adresse.hpp"

#include "commun.hpp"

// Passes the raw input to verifier_adresse and aborts as soon as a result breaks a rule; a refusal
// must carry a message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto adresse = serveur::verifier_adresse(fuzz::texte(donnees, taille));
    if (!adresse) {
        EXIGER(!adresse.error().empty());
        return 0;
    }
    const std::string href = adresse->href();
    const auto hote = adresse->hostname();
    // Plain http is tolerated for these two exact host names only.
    EXIGER(adresse->scheme() == "https" ||
           (adresse->scheme() == "http" && (hote == "localhost" || hote == "127.0.0.1")));
    EXIGER(adresse->pathname() == "/" && !adresse->query() && !adresse->fragment());
    EXIGER(adresse->username().empty() && adresse->password().empty());
    // Nothing may remain beyond the origin and its slash, whatever the input contained.
    EXIGER(href == adresse->origin().serialize() + "/");
    const auto encore = serveur::verifier_adresse(href);
    EXIGER(encore.has_value() && encore->href() == href);
    return 0;
}
