// Automate de l'analyseur d'URL de base et sérialisation.

#include "url/url.hpp"

#include "caracteres/caracteres.hpp"
#include "url/encodage.hpp"

#include <algorithm>

namespace url {

using detail::Jeu;

namespace {

// The value lies outside 0 to 255, the range car() gives for real bytes, so the end cannot be
// mistaken for a byte of the input. This is why the tests below take an int.
constexpr int fin = -1; // le pointeur a dépassé la fin de l'entrée

bool alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool chiffre(int c) {
    return c >= '0' && c <= '9';
}
// Narrows to char, so it must not be given fin. The callers have already recognised a scheme
// character.
char minuscule(int c) {
    return caracteres::minuscule_ascii(static_cast<char>(c));
}

// Compares exactly, which relies on the scheme state having lowered the letters.
bool schema_special(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Also accepts the old "C|" spelling. The normalised form below wants ':' and is meant for
// segments already stored, where the path state has replaced the bar.
bool lettre_de_lecteur(std::string_view s) {
    return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool lettre_de_lecteur_normalisee(std::string_view s) {
    return s.size() == 2 && alpha(s[0]) && s[1] == ':';
}

// The two characters must form the whole first segment: "C:/x" and "C|" qualify, "C:x" does not.
bool commence_par_lettre_de_lecteur(std::string_view s) {
    if (s.size() < 2 || !lettre_de_lecteur(s.substr(0, 2))) {
        return false;
    }
    if (s.size() == 2) {
        return true;
    }
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

using caracteres::egal_sans_casse_ascii;

// The encoded spelling counts as a dot in either case, so "%2E" cannot be used to keep a dot
// segment in the path.
bool segment_point(std::string_view s) {
    return s == "." || egal_sans_casse_ascii(s, "%2e");
}

bool segment_point_point(std::string_view s) {
    return s == ".." || egal_sans_casse_ascii(s, ".%2e") || egal_sans_casse_ascii(s, "%2e.") ||
           egal_sans_casse_ascii(s, "%2e%2e");
}

bool c0_ou_espace(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // trimmed as blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

// Schemes without a default give nullopt, "file" included although it is special. The parser uses
// this to drop a redundant port, and origin comparison to put it back.
std::optional<std::uint16_t> default_port(std::string_view schema) {
    if (schema == "http" || schema == "ws") {
        return 80;
    }
    if (schema == "https" || schema == "wss") {
        return 443;
    }
    if (schema == "ftp") {
        return 21;
    }
    return std::nullopt;
}

// State machine that reads the input byte by byte and fills u_. A state that meets a byte meant
// for the next one changes etat and decrements p_, so that the byte is read again. An object
// serves once, since executer moves the result out.
class Parser {
public:
    // Neither the text nor the base is copied: both must outlive the call to executer.
    Parser(std::string_view entree, const Url* base) : entree_(entree), base_(base) {}

    std::optional<Url> executer();

private:
    enum class Etat {
        debut_schema,
        schema,
        sans_schema,
        relatif_special_ou_autorite,
        chemin_ou_autorite,
        relatif,
        barre_relative,
        barres_autorite_speciale,
        barres_ignorees,
        autorite,
        hote,
        port,
        fichier,
        barre_fichier,
        hote_fichier,
        debut_chemin,
        chemin,
        chemin_opaque,
        requete,
        fragment,
    };

    // The unsigned conversion keeps bytes from 0x80 up away from fin. Any index past the end gives
    // fin, which the states treat as one more symbol to handle.
    int car(std::size_t i) const {
        return i < entree_.size() ? static_cast<unsigned char>(entree_[i]) : fin;
    }
    // What follows the current byte, for looking ahead without moving. depuis_pointeur also
    // includes the current byte.
    std::string_view reste() const {
        return p_ + 1 < entree_.size() ? entree_.substr(p_ + 1) : std::string_view{};
    }
    std::string_view depuis_pointeur() const {
        return p_ < entree_.size() ? entree_.substr(p_) : std::string_view{};
    }
    // Valid only while the path is a list of segments: std::get throws if path_ holds an opaque
    // string.
    std::vector<std::string>& chemin() { return std::get<std::vector<std::string>>(u_.path_); }
    bool special() const { return special_; }
    void raccourcir_chemin();

    std::string_view entree_;
    const Url* base_;
    Url u_;
    // Mirrors schema_special(u_.scheme_). Each place that sets the scheme must set this too,
    // because it decides whether '\\' acts as '/', how hosts are read and how queries are encoded.
    bool special_ = false;
    std::size_t p_ = 0;
};

void Parser::raccourcir_chemin() {
    auto& c = chemin();
    if (u_.scheme_ == "file" && c.size() == 1 && lettre_de_lecteur_normalisee(c[0])) {
        return;
    }
    if (!c.empty()) {
        c.pop_back();
    }
}

std::optional<Url> Parser::executer() {
    Etat etat = Etat::debut_schema;
    // Shared by several states, each of which empties it before handing over. The one exception is
    // a drive letter read as a file host, which is passed on to the path state.
    std::string tampon;
    bool arobase_vu = false;
    bool entre_crochets = false;
    // Stays set across several '@', so whatever follows the first ':' goes to the password.
    bool mot_de_passe_vu = false;

    // p_ est un indice d'octet ; "reculer" avant 0 se fait par débordement voulu
    // (p_ + 1 revient à 0), comme le pointeur du standard qui peut valoir -1.
    for (;; ++p_) {
        const int c = car(p_);
        switch (etat) {
        case Etat::debut_schema:
            if (alpha(c)) {
                tampon += minuscule(c);
                etat = Etat::schema;
            } else {
                etat = Etat::sans_schema;
                --p_;
            }
            break;

        case Etat::schema:
            if (alpha(c) || chiffre(c) || c == '+' || c == '-' || c == '.') {
                tampon += minuscule(c);
            } else if (c == ':') {
                // A moved-from string has an unspecified content, hence the explicit clear.
                u_.scheme_ = std::move(tampon);
                tampon.clear();
                special_ = schema_special(u_.scheme_);
                if (u_.scheme_ == "file") {
                    etat = Etat::fichier;
                } else if (special_ && base_ != nullptr && base_->scheme_ == u_.scheme_) {
                    etat = Etat::relatif_special_ou_autorite;
                } else if (special_) {
                    etat = Etat::barres_autorite_speciale;
                } else if (!reste().empty() && reste().front() == '/') {
                    etat = Etat::chemin_ou_autorite;
                    // Skips the '/' just seen ahead, so the next state looks at what comes after
                    // it.
                    ++p_;
                } else {
                    // No slash after the scheme: the path becomes a single string, as in
                    // "mailto:x", and can no longer be split or shortened.
                    u_.path_ = std::string();
                    etat = Etat::chemin_opaque;
                }
            } else {
                // There was no scheme after all, as in "foo/bar" or plain "foo". The reading
                // starts again from the first byte, since the loop's increment brings p_ back to
                // 0.
                tampon.clear();
                etat = Etat::sans_schema;
                p_ = static_cast<std::size_t>(-1);
            }
            break;

        case Etat::sans_schema:
            // A relative reference needs a base, and a base with an opaque path accepts only a
            // fragment.
            if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
                return std::nullopt;
            }
            if (base_->has_opaque_path() && c == '#') {
                u_.scheme_ = base_->scheme_;
                special_ = schema_special(u_.scheme_);
                u_.path_ = base_->path_;
                u_.query_ = base_->query_;
                u_.fragment_ = std::string();
                etat = Etat::fragment;
            } else if (base_->scheme_ != "file") {
                etat = Etat::relatif;
                --p_;
            } else {
                etat = Etat::fichier;
                --p_;
            }
            break;

        case Etat::relatif_special_ou_autorite:
            if (c == '/' && !reste().empty() && reste().front() == '/') {
                etat = Etat::barres_ignorees;
                ++p_;
            } else {
                etat = Etat::relatif;
                --p_;
            }
            break;

        case Etat::chemin_ou_autorite:
            if (c == '/') {
                etat = Etat::autorite;
            } else {
                etat = Etat::chemin;
                --p_;
            }
            break;

        case Etat::relatif:
            u_.scheme_ = base_->scheme_;
            special_ = schema_special(u_.scheme_);
            if (c == '/' || (special_ && c == '\\')) {
                etat = Etat::barre_relative;
            } else {
                // Copies everything from the base except the fragment. If the input stops here, as
                // with an empty reference, the result is the base without its fragment.
                u_.username_ = base_->username_;
                u_.password_ = base_->password_;
                u_.host_ = base_->host_;
                u_.port_ = base_->port_;
                u_.path_ = base_->path_;
                u_.query_ = base_->query_;
                if (c == '?') {
                    u_.query_ = std::string();
                    etat = Etat::requete;
                } else if (c == '#') {
                    u_.fragment_ = std::string();
                    etat = Etat::fragment;
                } else if (c != fin) {
                    // The new path replaces the last segment of the base, and the old query goes
                    // with it: "c" against "/a/b?q" gives "/a/c".
                    u_.query_.reset();
                    raccourcir_chemin();
                    etat = Etat::chemin;
                    --p_;
                }
            }
            break;

        case Etat::barre_relative:
            if (special_ && (c == '/' || c == '\\')) {
                etat = Etat::barres_ignorees;
            } else if (c == '/') {
                etat = Etat::autorite;
            } else {
                // A single slash keeps the base's authority, but the path starts again from
                // nothing.
                u_.username_ = base_->username_;
                u_.password_ = base_->password_;
                u_.host_ = base_->host_;
                u_.port_ = base_->port_;
                etat = Etat::chemin;
                --p_;
            }
            break;

        case Etat::barres_autorite_speciale:
            // Missing or extra slashes make no difference for special schemes: whichever branch is
            // taken, the next state skips all those that remain before the authority.
            if (c == '/' && !reste().empty() && reste().front() == '/') {
                ++p_;
            } else {
                --p_;
            }
            etat = Etat::barres_ignorees;
            break;

        case Etat::barres_ignorees:
            if (c != '/' && c != '\\') {
                etat = Etat::autorite;
                --p_;
            }
            break;

        // Reads up to the end of the authority to find out whether it contains an '@'. Whatever
        // precedes one is credentials, and the last stretch is then read again by the host state.
        case Etat::autorite:
            if (c == '@') {
                // A further '@' shows that the previous one belonged to the credentials. In
                // "a@b@h" the second one turns the buffer into "%40b", which is added to the name
                // already started with "a".
                if (arobase_vu) {
                    tampon.insert(0, "%40");
                }
                arobase_vu = true;
                for (const char o : tampon) {
                    // Only the first ':' separates name and password. Later ones are encoded as
                    // part of the password.
                    if (o == ':' && !mot_de_passe_vu) {
                        mot_de_passe_vu = true;
                        continue;
                    }
                    detail::ajouter_encode(mot_de_passe_vu ? u_.password_ : u_.username_,
                                           static_cast<unsigned char>(o), Jeu::identifiants);
                }
                tampon.clear();
            } else if (c == fin || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                if (arobase_vu && tampon.empty()) {
                    return std::nullopt;
                }
                p_ -= tampon.size() + 1;
                tampon.clear();
                etat = Etat::hote;
            } else {
                tampon += static_cast<char>(c);
            }
            break;

        case Etat::hote:
            // Inside brackets ':' belongs to the IPv6 address and does not announce a port.
            if (c == ':' && !entre_crochets) {
                if (tampon.empty()) {
                    return std::nullopt;
                }
                auto hote = detail::analyser_hote(tampon, !special_);
                if (!hote) {
                    return std::nullopt;
                }
                u_.host_ = std::move(hote);
                tampon.clear();
                etat = Etat::port;
            } else if (c == fin || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                --p_;
                // Special schemes need a host. For the others an empty one is accepted and stays
                // distinct from an absent one.
                if (special_ && tampon.empty()) {
                    return std::nullopt;
                }
                auto hote = detail::analyser_hote(tampon, !special_);
                if (!hote) {
                    return std::nullopt;
                }
                u_.host_ = std::move(hote);
                tampon.clear();
                etat = Etat::debut_chemin;
            } else {
                if (c == '[') {
                    entre_crochets = true;
                } else if (c == ']') {
                    entre_crochets = false;
                }
                tampon += static_cast<char>(c);
            }
            break;

        case Etat::port:
            if (chiffre(c)) {
                tampon += static_cast<char>(c);
            } else if (c == fin || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
                if (!tampon.empty()) {
                    std::uint32_t port = 0;
                    for (const char d : tampon) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Tested after each digit, so even a very long run of digits cannot
                        // overflow port.
                        if (port > 65535) {
                            return std::nullopt;
                        }
                    }
                    const auto defaut = default_port(u_.scheme_);
                    if (defaut && *defaut == port) {
                        u_.port_.reset();
                    } else {
                        u_.port_ = static_cast<std::uint16_t>(port);
                    }
                    // Must be empty again, or the digits would become the start of the first path
                    // segment.
                    tampon.clear();
                }
                etat = Etat::debut_chemin;
                --p_;
            } else {
                return std::nullopt;
            }
            break;

        case Etat::fichier:
            u_.scheme_ = "file";
            special_ = true;
            u_.host_ = std::string();
            if (c == '/' || c == '\\') {
                etat = Etat::barre_fichier;
            } else if (base_ != nullptr && base_->scheme_ == "file") {
                u_.host_ = base_->host_;
                u_.path_ = base_->path_;
                u_.query_ = base_->query_;
                if (c == '?') {
                    u_.query_ = std::string();
                    etat = Etat::requete;
                } else if (c == '#') {
                    u_.fragment_ = std::string();
                    etat = Etat::fragment;
                } else if (c != fin) {
                    u_.query_.reset();
                    // A reference that begins with a drive letter replaces the base path entirely.
                    // Otherwise only the last segment goes.
                    if (!commence_par_lettre_de_lecteur(depuis_pointeur())) {
                        raccourcir_chemin();
                    } else {
                        chemin().clear();
                    }
                    etat = Etat::chemin;
                    --p_;
                }
            } else {
                etat = Etat::chemin;
                --p_;
            }
            break;

        case Etat::barre_fichier:
            if (c == '/' || c == '\\') {
                etat = Etat::hote_fichier;
            } else {
                if (base_ != nullptr && base_->scheme_ == "file") {
                    u_.host_ = base_->host_;
                    const auto& chemin_base = base_->path_segments();
                    if (!commence_par_lettre_de_lecteur(depuis_pointeur()) &&
                        !chemin_base.empty() && lettre_de_lecteur_normalisee(chemin_base[0])) {
                        chemin().push_back(chemin_base[0]);
                    }
                }
                etat = Etat::chemin;
                --p_;
            }
            break;

        case Etat::hote_fichier:
            if (c == fin || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p_;
                if (lettre_de_lecteur(tampon)) {
                    // Le tampon sert de premier segment du chemin.
                    etat = Etat::chemin;
                } else if (tampon.empty()) {
                    u_.host_ = std::string();
                    etat = Etat::debut_chemin;
                } else {
                    auto hote = detail::analyser_hote(tampon, false);
                    if (!hote) {
                        return std::nullopt;
                    }
                    if (*hote == "localhost") {
                        hote->clear();
                    }
                    u_.host_ = std::move(hote);
                    tampon.clear();
                    etat = Etat::debut_chemin;
                }
            } else {
                tampon += static_cast<char>(c);
            }
            break;

        case Etat::debut_chemin:
            if (special_) {
                etat = Etat::chemin;
                if (c != '/' && c != '\\') {
                    --p_;
                }
            } else if (c == '?') {
                u_.query_ = std::string();
                etat = Etat::requete;
            } else if (c == '#') {
                u_.fragment_ = std::string();
                etat = Etat::fragment;
            } else if (c != fin) {
                etat = Etat::chemin;
                if (c != '/') {
                    --p_;
                }
            }
            break;

        case Etat::chemin:
            // A segment is complete. The buffer already holds encoded text, and the delimiter
            // itself is not stored.
            if (c == fin || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                const bool barre = c == '/' || (special_ && c == '\\');
                if (segment_point_point(tampon)) {
                    raccourcir_chemin();
                    // Without a slash after it, ".." must still leave a directory: "/a/b/.." drops
                    // "b", then adds an empty segment to give "/a/". With a slash, the next
                    // segment plays that role. The same goes for "." below.
                    if (!barre) {
                        chemin().emplace_back();
                    }
                } else if (segment_point(tampon)) {
                    if (!barre) {
                        chemin().emplace_back();
                    }
                } else {
                    // Only the first segment of a file path can be a drive, and "C|" is stored
                    // there as "C:". The tests on normalised letters depend on this.
                    if (u_.scheme_ == "file" && chemin().empty() && lettre_de_lecteur(tampon)) {
                        tampon[1] = ':';
                    }
                    chemin().push_back(std::move(tampon));
                }
                tampon.clear();
                if (c == '?') {
                    u_.query_ = std::string();
                    etat = Etat::requete;
                } else if (c == '#') {
                    u_.fragment_ = std::string();
                    etat = Etat::fragment;
                }
            } else {
                detail::ajouter_encode(tampon, static_cast<unsigned char>(c), Jeu::chemin);
            }
            break;

        case Etat::chemin_opaque:
            if (c == '?') {
                u_.query_ = std::string();
                etat = Etat::requete;
            } else if (c == '#') {
                u_.fragment_ = std::string();
                etat = Etat::fragment;
            } else if (c == ' ') {
                const auto r = reste();
                auto& chemin_opaque = std::get<std::string>(u_.path_);
                // Only a space directly before '?' or '#' is encoded, so the path cannot end in a
                // bare space when a query or fragment follows. Spaces at the end of the input were
                // already trimmed by parse.
                if (!r.empty() && (r.front() == '?' || r.front() == '#')) {
                    chemin_opaque += "%20";
                } else {
                    chemin_opaque += ' ';
                }
            } else if (c != fin) {
                detail::ajouter_encode(std::get<std::string>(u_.path_),
                                       static_cast<unsigned char>(c), Jeu::c0);
            }
            break;

        case Etat::requete:
            if (c == '#') {
                u_.fragment_ = std::string();
                etat = Etat::fragment;
            } else if (c != fin) {
                // Dereferencing is valid because each transition to this state first gives query_
                // an empty string. The fragment state relies on the same rule.
                detail::ajouter_encode(*u_.query_, static_cast<unsigned char>(c),
                                       special_ ? Jeu::requete_speciale : Jeu::requete);
            }
            break;

        case Etat::fragment:
            if (c != fin) {
                detail::ajouter_encode(*u_.fragment_, static_cast<unsigned char>(c), Jeu::fragment);
            }
            break;
        }
        // Stops once the end has been handled. A state that wants the end read again has
        // decremented p_, which makes this test fail. The value -1 is excluded because it means a
        // return to the start and not a position past the end.
        if (p_ != static_cast<std::size_t>(-1) && p_ >= entree_.size()) {
            break;
        }
    }
    return std::move(u_);
}

// Prepares the text, then runs the automaton. The result is empty when the input is not a valid
// URL, or is relative and no base was given.
std::optional<Url> parse(std::string_view entree, const Url* base) {
    // Blancs C0 et espaces en bordure ôtés, tabulations et fins de ligne retirées partout.
    while (!entree.empty() && c0_ou_espace(entree.front())) {
        entree.remove_prefix(1);
    }
    while (!entree.empty() && c0_ou_espace(entree.back())) {
        entree.remove_suffix(1);
    }
    // Declared here because entree may end up pointing into it, and Parser keeps only a view. The
    // same holds for repare.
    std::string propre;
    const auto tab_ou_ligne = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    // The copy is made only if there is something to remove.
    if (std::any_of(entree.begin(), entree.end(), tab_ou_ligne)) {
        propre.reserve(entree.size());
        for (const char c : entree) {
            if (!tab_ou_ligne(c)) {
                propre += c;
            }
        }
        entree = propre;
    }
    std::string repare;
    if (!caracteres::reparer_utf8(entree, repare)) {
        entree = repare;
    }
    return Parser(entree, base).executer();
}

// --- Sérialisation et accesseurs ---

bool Url::is_special() const {
    return schema_special(scheme_);
}

// An opaque path has no segments, so a shared empty vector is returned, which keeps the reference
// valid. Otherwise the reference points into this Url and lasts no longer than it does.
const std::vector<std::string>& Url::path_segments() const {
    static const std::vector<std::string> aucun;
    const auto* segments = std::get_if<std::vector<std::string>>(&path_);
    return segments != nullptr ? *segments : aucun;
}

std::string Url::pathname() const {
    if (const auto* opaque = std::get_if<std::string>(&path_)) {
        return *opaque;
    }
    // A slash precedes each segment: no segments give "", one empty segment gives "/", and "a"
    // followed by an empty one gives "/a/".
    std::string sortie;
    for (const auto& segment : std::get<std::vector<std::string>>(path_)) {
        sortie += '/';
        sortie += segment;
    }
    return sortie;
}

std::string Url::href() const {
    std::string sortie = scheme_;
    sortie += ':';
    if (host_) {
        sortie += "//";
        // A password without a user name is kept and gives ":secret@".
        if (!username_.empty() || !password_.empty()) {
            sortie += username_;
            if (!password_.empty()) {
                sortie += ':';
                sortie += password_;
            }
            sortie += '@';
        }
        sortie += *host_;
        if (port_) {
            sortie += ':';
            sortie += std::to_string(*port_);
        }
    } else if (const auto& segments = path_segments();
               !has_opaque_path() && segments.size() > 1 && segments[0].empty()) {
        // Without a host, a path that starts with an empty segment would be written "//b" and read
        // back as an authority. The "/." prevents this, and disappears on parsing: "x:/.//b" comes
        // back unchanged.
        sortie += "/.";
    }
    sortie += pathname();
    if (query_) {
        sortie += '?';
        sortie += *query_;
    }
    if (fragment_) {
        sortie += '#';
        sortie += *fragment_;
    }
    return sortie;
}

std::string Url::protocol() const {
    return scheme_ + ":";
}
std::string Url::username() const {
    return username_;
}
std::string Url::password() const {
    return password_;
}

// Includes the port, unlike hostname. The scheme's default port does not show up, because the
// parser did not store it.
std::string Url::host() const {
    if (!host_) {
        return {};
    }
    if (!port_) {
        return *host_;
    }
    return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
    return host_.value_or(std::string());
}
std::string Url::port() const {
    return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::search() const {
    // An empty query gives "", just like a missing one, although href still writes its '?'. hash
    // treats the fragment in the same way.
    return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

Origin Url::origin() const {
    if (scheme_ == "blob") {
        // L'origine d'une URL blob est celle de l'URL qu'elle porte, si elle est http(s).
        if (const auto interieure = parse(pathname());
            interieure && (interieure->scheme_ == "http" || interieure->scheme_ == "https")) {
            return interieure->origin();
        }
        return {};
    }
    // The other schemes, "file" included, fall through to a default-constructed Origin.
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        return Origin{
            .opaque = false, .scheme = scheme_, .host = host_.value_or(""), .port = port_};
    }
    return {};
}

// Keeps scheme, host and port only: credentials, query and fragment are left out. The single empty
// segment is what makes the path "/".
Url Url::origin_with_root_path() const {
    Url u;
    u.scheme_ = scheme_;
    u.host_ = host_;
    u.port_ = port_;
    u.path_ = std::vector<std::string>{std::string()};
    return u;
}

std::string Origin::serialize() const {
    if (opaque) {
        return "null";
    }
    std::string sortie = scheme + "://" + host;
    if (port) {
        sortie += ':';
        sortie += std::to_string(*port);
    }
    return sortie;
}

// An opaque origin equals nothing, not even itself, so this operator is not reflexive and should
// not be relied on to find such an origin in a container.
bool operator==(const Origin& a, const Origin& b) {
    if (a.opaque || b.opaque) {
        return false;
    }
    // Makes an explicit default port equal to a missing one: for "https", 443 and no port compare
    // equal. This matters for an Origin that was not produced by the parser.
    const auto port_effectif = [](const Origin& o) {
        return o.port ? o.port : default_port(o.scheme);
    };
    return a.scheme == b.scheme && a.host == b.host && port_effectif(a) == port_effectif(b);
}

} // namespace url
