// Sonde du serveur sur un faux client : l'entrée donne l'issue du client (échec, statut,
// corps). La sonde demande toujours « api/bureau » de l'adresse et n'accepte qu'une réponse
// 2xx lue en entier dont le corps présente le service, sans NUL.

#include "serveur/sonde.hpp"

#include "commun.hpp"
#include "url/url.hpp"

#include <charconv>
#include <memory>
#include <string>

namespace {

class Client final : public http::Client {
public:
    Client(std::string_view entree, long& statut) : statut_(statut), entree_(entree) {}
    std::expected<http::Reponse, http::Echec> get(const http::Requete& requete) override {
        EXIGER(requete.url == "https://serveur.example/api/bureau");
        // Première partie : un statut en chiffres, sinon un échec du client de ce genre.
        const auto morceaux = fuzz::parties(entree_, 4);
        long lu = 0;
        const auto [fin, erreur] =
            std::from_chars(morceaux[0].data(), morceaux[0].data() + morceaux[0].size(), lu);
        if (erreur != std::errc{} || fin == morceaux[0].data()) {
            http::Echec e;
            e.type = static_cast<http::TypeEchec>(
                morceaux[0].empty() ? 0 : static_cast<unsigned char>(morceaux[0][0]) % 5);
            e.description = morceaux.size() > 1 ? std::string(morceaux[1]) : "";
            for (std::size_t i = 2; i < morceaux.size(); ++i) {
                e.causes.emplace_back(morceaux[i]);
            }
            return std::unexpected(std::move(e));
        }
        http::Reponse r;
        r.statut = lu;
        if (morceaux.size() > 1) {
            r.corps = morceaux[1];
        }
        if (morceaux.size() > 2) {
            r.echec_corps = http::Echec{http::TypeEchec::delai, std::string(morceaux[2]), {}};
        }
        statut_ = r.statut;
        return r;
    }

private:
    long& statut_;
    std::string entree_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static const auto adresse = url::parse("https://serveur.example/").value();
    const std::string_view entree = fuzz::texte(donnees, taille);
    long statut = 0;
    const auto issue = serveur::sonder_serveur(
        adresse, [&]() -> std::expected<std::unique_ptr<http::Client>, std::string> {
            return std::make_unique<Client>(entree, statut);
        });
    if (issue) {
        EXIGER(statut >= 200 && statut <= 299);
        EXIGER(entree.find("planivo") != std::string_view::npos);
        const auto morceaux = fuzz::parties(entree, 4);
        EXIGER(morceaux.size() == 2 && morceaux[1].find('\0') == std::string_view::npos);
    } else {
        EXIGER(!issue.error().empty());
    }
    return 0;
}
