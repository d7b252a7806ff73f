#pragma once
// Analyseur d'URL conforme au standard URL du WHATWG (basic URL parser),
// sérialisation et origines. Entrées et sorties en UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace url {

// Origine d'une URL : tuple (schéma, hôte, port) ou opaque.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;                  // hôte sérialisé (IPv6 entre crochets)
    std::optional<std::uint16_t> port; // absent quand c'est le port par défaut du schéma

    // "scheme://host[:port]", ou "null" pour une origine opaque.
    std::string serialize() const;
    // Deux origines opaques ne sont jamais égales (même entre elles).
    friend bool operator==(const Origin& a, const Origin& b);
};

class Url {
public:
    // Accesseurs de l'API URL (mêmes valeurs que les attributs homonymes du standard).
    std::string href() const;
    std::string protocol() const; // "https:"
    std::string username() const;
    std::string password() const;
    std::string host() const; // hôte et port
    std::string hostname() const;
    std::string port() const; // "" quand absent
    std::string pathname() const;
    std::string search() const; // "" ou "?…"
    std::string hash() const;   // "" ou "#…"
    Origin origin() const;

    // Composants bruts.
    const std::string& scheme() const { return scheme_; }
    bool has_host() const { return host_.has_value(); }
    const std::optional<std::string>& serialized_host() const { return host_; }
    std::optional<std::uint16_t> port_number() const { return port_; }
    bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
    // Segments du chemin (vide pour un chemin opaque).
    const std::vector<std::string>& path_segments() const;
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool is_special() const;

    // Réduit l'URL à "scheme://host[:port]/" (sans identifiants, requête ni fragment).
    Url origin_with_root_path() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
    friend class Parser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_; // forme sérialisée
    std::optional<std::uint16_t> port_;
    std::variant<std::vector<std::string>, std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Analyse `input` (relatif à `base` s'il est donné). Échec : nullopt.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Analyse d'hôte du standard ; renvoie l'hôte sérialisé, ou nullopt en cas d'échec.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque = false);

// domain to ASCII du standard (UTS #46 par ICU), be_strict faux.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Port par défaut d'un schéma spécial, sinon nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace url
