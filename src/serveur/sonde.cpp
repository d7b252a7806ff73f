/*
 * Probes an address to find out whether the expected server answers there, and returns a French
 * message when it does not. The probe obtains a client, resolves the path against the address,
 * issues a GET, then checks the status before the body. Transport failures go through
 * message_d_echec, which chooses its sentence from the failure kind and the lowercased causes; a
 * bad status or body gets its own refusal. No state is kept between calls.
 */
#include "serveur/sonde.hpp"

#include "configuration/configuration.hpp"
#include "serveur/json_strict.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace serveur {

namespace {

// Une présentation tient en quelques octets ; au-delà, ce n'en est pas une.
constexpr std::size_t taille_max_presentation = 64u << 10;

std::string refus_statut(long statut) {
    return "Ce serveur ne propose pas " + std::string(configuration::nom_produit) + " (réponse " +
           std::to_string(statut) + ").";
}

std::string refus_corps() {
    return "Ce serveur ne propose pas " + std::string(configuration::nom_produit) + ".";
}

std::string minuscules(const std::string& texte) {
    std::string sortie;
    // The root locale keeps the result independent of the user's language: under Turkish rules,
    // the "I" of "CERTIFICATE" would become a dotless "ı" and the keyword search would miss it.
    icu::UnicodeString::fromUTF8(texte).toLower(icu::Locale::getRoot()).toUTF8String(sortie);
    return sortie;
}

bool contient_un(const std::string& texte, std::initializer_list<std::string_view> mots) {
    for (std::string_view m : mots) {
        if (texte.find(m) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// Les genres d'échec du client passent avant les tests sur le texte, règle par règle.
std::string message_d_echec(const http::Echec& echec) {
    std::string causes;
    for (const auto& c : echec.causes) {
        // The trailing space stops a keyword from forming across the end of one cause and the
        // start of the next.
        causes += minuscules(c) + " ";
    }
    // Order matters: a failure of kind connexion whose cause mentions "certificate" gets this
    // message, not the generic connection one.
    if (echec.type == http::TypeEchec::certificat ||
        contient_un(causes, {"certificate", "certificat", "trust"})) {
        return "Le certificat du serveur n'est pas reconnu par ce poste. Demandez à votre service "
               "informatique d'installer l'autorité de certification de votre organisation.";
    }
    // Tested before the resolution keywords, so a timeout whose cause contains "dns" is still
    // reported as a timeout.
    if (echec.type == http::TypeEchec::delai) {
        return "Le serveur ne répond pas (délai dépassé).";
    }
    if (echec.type == http::TypeEchec::resolution ||
        contient_un(causes, {"dns", "resolve", "no such host", "nodename"})) {
        return "Serveur introuvable : vérifiez l'adresse.";
    }
    if (echec.type == http::TypeEchec::connexion) {
        return "Connexion au serveur impossible.";
    }
    return "Le serveur n'a pas pu être joint (" + echec.description + ").";
}

namespace {

bool presentation_attendue(const std::string& corps) {
    const auto json = detail::lire_objet_strict(corps, {"logiciel"});
    if (!json) {
        return false;
    }
    const auto it = json->find("logiciel");
    // The type is checked first because get_ref throws on a value that is not a string. The
    // comparison is exact: "Planivo" is refused.
    return it != json->end() && it->is_string() && it->get_ref<const std::string&>() == "planivo";
}

} // namespace

std::expected<void, std::string> sonder_serveur(const url::Url& adresse,
                                                const http::FabriqueClient& fabrique) {
    auto client = fabrique();
    if (!client) {
        return std::unexpected(client.error());
    }
    // With no leading slash, the path replaces what follows the last slash of the base: "/outils/"
    // gives "/outils/api/bureau", but "/outils" gives "/api/bureau".
    const auto cible = url::parse("api/bureau", &adresse);
    if (!cible) {
        return std::unexpected(refus_corps());
    }
    http::Requete requete;
    requete.url = cible->href();
    requete.entetes = {{"User-Agent", "Planivo-Bureau/" + std::string(configuration::version)},
                       {"Accept", "*/*"}};
    requete.delai = std::chrono::seconds(10);
    requete.redirections_max = 10;
    requete.corps_max = taille_max_presentation;

    const auto reponse = (*client)->get(requete);
    if (!reponse) {
        return std::unexpected(message_d_echec(reponse.error()));
    }
    // Le client rend un refus dès sa tête : son corps n'est pas lu.
    if (!http::statut_reussi(reponse->statut)) {
        return std::unexpected(refus_statut(reponse->statut));
    }
    // A body whose reading failed is refused without being parsed.
    if (reponse->echec_corps || !presentation_attendue(reponse->corps)) {
        return std::unexpected(refus_corps());
    }
    return {};
}

std::expected<void, std::string> sonder_serveur(const url::Url& adresse) {
    return sonder_serveur(adresse, http::FabriqueClient(&http::client_systeme));
}

} // namespace serveur
