/*
 * Turns a start-up into one JSON message and back, and gathers that message as its pieces arrive.
 * The receiver feeds each piece to ajouter, then calls fin, which hands the whole text to
 * decoder_demarrage. Unusable input comes back as a RefusRemise value, not an exception.
 */
#include "coquille/remise.hpp"

#include "caracteres/caracteres.hpp"

#include <nlohmann/json.hpp>

namespace coquille {

std::string coder_demarrage(const DemarrageTransmis& transmis) {
    // Des arguments qui ne sont pas de l'UTF-8 (Linux) sont réparés, pas refusés.
    const nlohmann::ordered_json message = {
        {"version", version_remise},
        {"dossier", caracteres::utf8_du_chemin(transmis.dossier)},
        {"arguments", transmis.arguments}};
    // Without replace, dump would throw on invalid UTF-8.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<DemarrageTransmis, RefusRemise> decoder_demarrage(std::string_view message) {
    if (message.size() > taille_max_remise) {
        return std::unexpected(RefusRemise::trop_long);
    }
    // Le lexer prendrait un NUL pour la fin du texte et ignorerait la suite.
    if (message.find('\0') != std::string_view::npos) {
        return std::unexpected(RefusRemise::illisible);
    }
    const auto document = nlohmann::json::parse(message, nullptr, false);
    if (!document.is_object()) {
        return std::unexpected(RefusRemise::illisible);
    }
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer()) {
        return std::unexpected(RefusRemise::illisible);
    }
    // Tested before the other members, so a version 2 message with another layout reports version,
    // not illisible.
    if (*version != version_remise) {
        return std::unexpected(RefusRemise::version);
    }
    const auto dossier = document.find("dossier");
    const auto arguments = document.find("arguments");
    if (dossier == document.end() || !dossier->is_string() || arguments == document.end() ||
        !arguments->is_array()) {
        return std::unexpected(RefusRemise::illisible);
    }
    DemarrageTransmis transmis;
    const auto& texte = dossier->get_ref<const std::string&>();
    transmis.dossier = caracteres::chemin_utf8(texte);
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) {
            return std::unexpected(RefusRemise::illisible);
        }
        transmis.arguments.push_back(argument.get<std::string>());
    }
    return transmis;
}

void ReceptionRemise::ajouter(std::string_view morceau) {
    if (trop_long_) {
        return;
    }
    // texte_ never exceeds the limit, so the subtraction can't wrap. With 65000 bytes held, 536
    // more fit exactly and 537 are too many.
    if (morceau.size() > taille_max_remise - texte_.size()) {
        trop_long_ = true;
        texte_.clear();
        texte_.shrink_to_fit();
        return;
    }
    texte_.append(morceau);
}

std::expected<DemarrageTransmis, RefusRemise> ReceptionRemise::fin() const {
    // The text was emptied and would decode as illisible, which gets no acknowledgement; the flag
    // keeps the cases apart.
    if (trop_long_) {
        return std::unexpected(RefusRemise::trop_long);
    }
    return decoder_demarrage(texte_);
}

} // namespace coquille
