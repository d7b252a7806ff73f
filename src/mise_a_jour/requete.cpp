/*
 * Asks the update server whether a newer version exists and downloads the chosen package.
 * interroger fills the endpoint's variables from the Cible, fetches the manifest, picks a package
 * and compares versions; an empty optional means there is nothing to install, while an unexpected
 * value is a failure. The MiseAJour it returns is what telecharger needs to fetch the bytes. Both
 * look at the status before the state of the body, and each sets its own time and size limits.
 */
#include "mise_a_jour/requete.hpp"

#include "configuration/configuration.hpp"
#include "mise_a_jour/manifeste.hpp"

#include <array>
#include <chrono>
#include <utility>

namespace mise_a_jour {

namespace {

// Aucun délai n'est configuré : seulement une borne large, pour qu'un serveur muet
// ne bloque pas indéfiniment la vérification (ni le calendrier qui l'attend).
constexpr std::chrono::milliseconds delai_requete = std::chrono::minutes(10);
// Much longer than for a manifest, since a package may be up to 512 times larger.
constexpr std::chrono::milliseconds delai_telechargement = std::chrono::hours(2);

// Le corps est lu en mémoire : une borne, que la taille annoncée resserre (http::Requete).
constexpr std::size_t taille_max_manifeste = 1u << 20;
// The shifts count in MiB: 512u << 20 is 536,870,912 bytes, which still fits in a 32-bit unsigned
// integer.
constexpr std::size_t taille_max_paquet = 512u << 20;

// Works byte by byte and leaves only letters, digits and - . _ ~ as they are: 1.0.0+5 becomes
// 1.0.0%2B5, and a UTF-8 character gives one escape per byte.
std::string encoder_pourcent(std::string_view texte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string resultat;
    for (const char c : texte) {
        // Without this conversion, a byte above 127 could be negative where char is signed, and
        // the table index below would be out of range.
        const auto o = static_cast<unsigned char>(c);
        if ((o >= 'A' && o <= 'Z') || (o >= 'a' && o <= 'z') || (o >= '0' && o <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            resultat += c;
        } else {
            resultat += '%';
            resultat += hex[o >> 4];
            resultat += hex[o & 0xF];
        }
    }
    return resultat;
}

// The motif must not be empty. The search resumes after the inserted value, so a value that
// contains the motif is not expanded again and the loop ends.
void remplacer_tout(std::string& texte, std::string_view motif, std::string_view valeur) {
    for (auto pos = texte.find(motif); pos != std::string::npos;
         pos = texte.find(motif, pos + valeur.size())) {
        texte.replace(pos, motif.size(), valeur);
    }
}

} // namespace

// The most specific key comes first, because choisir_paquet keeps the first one found. For linux,
// x86_64 and deb this gives linux-x86_64-deb, then linux-x86_64; with "unknown" only the second
// remains.
std::vector<std::string> Cible::cles_plateforme() const {
    std::vector<std::string> cles;
    if (type_paquet != "unknown") {
        cles.push_back(systeme + "-" + architecture + "-" + type_paquet);
    }
    cles.push_back(systeme + "-" + architecture);
    return cles;
}

// The version comes from the caller and is the one later compared with the manifest; the
// User-Agent header takes its own from the configuration.
Cible cible_courante(std::string_view type_paquet, std::string_view version) {
    return {std::string(configuration::systeme_cible()),
            std::string(configuration::architecture_cible()), std::string(type_paquet),
            std::string(version)};
}

std::string agent_utilisateur() {
    return "Ombrelis-MiseAJour/" + std::string(configuration::version);
}

// The variables are searched in two spellings because a URL parser may percent-encode braces, as
// it does in a path, or leave them as they are, as in a query. Only the version is encoded before
// insertion; the other values go in unchanged.
std::string remplacer_variables(std::string_view adresse, const Cible& cible) {
    std::string texte(adresse);
    // Must remain a named variable: the table below holds views on it, and a temporary would be
    // gone before the loop reads them.
    const auto version = encoder_pourcent(cible.version);
    const std::array<std::pair<std::string_view, std::string_view>, 8> remplacements{{
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", cible.systeme},
        {"%7B%7Barch%7D%7D", cible.architecture},
        {"%7B%7Bbundle_type%7D%7D", cible.type_paquet},
        {"{{current_version}}", version},
        {"{{target}}", cible.systeme},
        {"{{arch}}", cible.architecture},
        {"{{bundle_type}}", cible.type_paquet},
    }};
    for (const auto& [motif, valeur] : remplacements) {
        remplacer_tout(texte, motif, valeur);
    }
    return texte;
}

std::expected<std::optional<MiseAJour>, std::string>
interroger(http::Client& client, const url::Url& adresse, const Cible& cible) {
    if (adresse.scheme() != "https") {
        return std::unexpected(std::string(
            "The configured updater endpoint must use a secure protocol like `https`."));
    }
    // The substitution works on plain text, so the result is parsed again before it is used as an
    // address.
    const auto cible_url = url::parse(remplacer_variables(adresse.href(), cible));
    if (!cible_url) {
        return std::unexpected(std::string("the updater endpoint is not a valid URL"));
    }
    http::Requete requete{cible_url->href(),
                          {{"Accept", "application/json"}, {"User-Agent", agent_utilisateur()}},
                          delai_requete};
    requete.corps_max = taille_max_manifeste;
    // L'exigence de https vaut pour toute la chaîne de redirections.
    requete.redirections_https_seulement = true;
    auto reponse = client.get(requete);
    if (!reponse) {
        return std::unexpected(reponse.error().description);
    }
    // Le statut décide avant le corps : ni 204 ni un refus n'ont besoin de leur corps.
    if (reponse->statut == 204) {
        return std::nullopt;
    }
    if (!http::statut_reussi(reponse->statut)) {
        return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
    }
    // The answer can arrive with a good status and still lose its body on the way, so this failure
    // is separate from that of the request itself.
    if (reponse->echec_corps) {
        return std::unexpected(reponse->echec_corps->description);
    }
    auto manifeste = lire_manifeste(reponse->corps);
    if (!manifeste) {
        return std::unexpected(manifeste.error());
    }
    const auto cles = cible.cles_plateforme();
    // The package is chosen before the versions are compared: a manifest with nothing for this
    // platform is an error even when its version is not newer.
    auto paquet = choisir_paquet(*manifeste, cles);
    if (!paquet) {
        return std::unexpected(paquet.error());
    }
    // The leading v is removed here as it is for the manifest, so that both sides are analysed in
    // the same form.
    const auto courante = analyser_version(sans_v(cible.version));
    if (!courante) {
        return std::unexpected("invalid current version `" + cible.version +
                               "`: " + courante.error());
    }
    // Strictly greater: with 1.2.0 running, a manifest for 1.2.0 or 1.1.9 yields no update, and
    // one for 1.3.0 does.
    if (!(manifeste->version_semantique > *courante)) {
        return std::nullopt;
    }
    // The signature travels with the address for the caller's use; telecharger reads only the
    // address.
    return MiseAJour{manifeste->version, cible.version, std::move(paquet->url),
                     std::move(paquet->signature)};
}

std::expected<std::string, std::string> telecharger(http::Client& client,
                                                    const MiseAJour& mise_a_jour) {
    http::Requete requete{
        mise_a_jour.url,
        {{"Accept", "application/octet-stream"}, {"User-Agent", agent_utilisateur()}},
        delai_telechargement};
    requete.corps_max = taille_max_paquet;
    auto reponse = client.get(requete);
    if (!reponse) {
        return std::unexpected(reponse.error().description);
    }
    if (!http::statut_reussi(reponse->statut)) {
        // A listed status gives "Download request failed with status: 404 Not Found"; for a code
        // outside the table, the message stops after the number.
        std::string texte =
            "Download request failed with status: " + std::to_string(reponse->statut);
        if (const auto phrase = phrase_de_statut(reponse->statut); !phrase.empty()) {
            texte += ' ';
            texte += phrase;
        }
        return std::unexpected(texte);
    }
    // A body that failed along the way is reported as an error, so the caller never receives
    // partial data as a package.
    if (reponse->echec_corps) {
        return std::unexpected(reponse->echec_corps->description);
    }
    // The body is a member of the response, so it would be copied without an explicit move, and it
    // can reach 512 MiB.
    return std::move(reponse->corps);
}

std::string_view phrase_de_statut(long statut) {
    static constexpr std::pair<long, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A linear search is enough for a table this short, used only to word an error. The returned
    // view stays valid because the table is static; an unlisted code such as 306 gives an empty
    // view.
    for (const auto& [code, phrase] : phrases) {
        if (code == statut) {
            return phrase;
        }
    }
    return {};
}

} // namespace mise_a_jour
