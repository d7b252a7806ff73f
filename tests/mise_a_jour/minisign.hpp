#pragma once
// Signatures faites par l'outil minisign de Debian, avec une paire de clés sans mot
// de passe créée pour cette exécution des essais.

#include <string>
#include <string_view>

namespace essais {

struct Signataire {
    std::string cle_publique; // Base64 du fichier .pub, comme dans la configuration

    // Base64 du fichier .minisig de `donnees` ; `heritee` : ancienne signature « Ed ».
    std::string signer(std::string_view donnees, std::string_view commentaire_confiance,
                       bool heritee = false) const;

    std::string dossier;
};

// Deux paires distinctes, créées une fois par processus.
const Signataire& signataire();
const Signataire& autre_signataire();

std::string base64(std::string_view octets);
std::string depuis_base64(std::string_view texte);

} // namespace essais
