#pragma once
// Vérification d'une signature minisign (Ed25519, directe « Ed » ou sur l'empreinte
// BLAKE2b-512 « ED ») avec la seule clé publique configurée, et version signée.

#include <expected>
#include <string>
#include <string_view>

namespace mise_a_jour {

// `signature_base64` : Base64 du fichier .minisig complet ; `cle_publique_base64` :
// Base64 du fichier de clé publique complet, tel que dans la configuration.
// Rend le commentaire de confiance vérifié.
std::expected<std::string, std::string> verifier_signature(std::string_view donnees,
                                                           std::string_view signature_base64,
                                                           std::string_view cle_publique_base64);

// Version signée (champ « version: » du commentaire de confiance) contre celle du
// manifeste ; sans effet si `requise` est faux.
std::expected<void, std::string> verifier_version_signee(std::string_view commentaire_confiance,
                                                         std::string_view version_manifeste,
                                                         bool requise);

} // namespace mise_a_jour
