#pragma once
// Ce que l'application demande au système : registre (machine, lecture seule,
// vue 64 bits), dossiers connus, environnement, lancement d'un programme.
// Une implémentation par plateforme (systeme/linux, systeme/windows).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace systeme {

// Types de valeur du registre, avec leurs numéros Windows.
enum class TypeValeur : std::uint32_t {
    aucun = 0,
    texte = 1,            // REG_SZ
    texte_extensible = 2, // REG_EXPAND_SZ
    binaire = 3,
    dword = 4,
    dword_gros_boutiste = 5,
    lien = 6,
    textes_multiples = 7, // REG_MULTI_SZ
    qword = 11,
};

struct ValeurRegistre {
    TypeValeur type = TypeValeur::aucun;
    std::vector<std::byte> octets;
};

class CleRegistre {
public:
    virtual ~CleRegistre() = default;
    virtual std::optional<ValeurRegistre> lire(std::string_view nom) const = 0;
};

class Registre {
public:
    virtual ~Registre() = default;
    // Clé sous HKEY_LOCAL_MACHINE, chemin avec des « \ ». nullptr si elle ne s'ouvre pas.
    virtual std::unique_ptr<CleRegistre> ouvrir_machine(std::string_view chemin) const = 0;
};

// Décodage portable des valeurs. Texte : REG_SZ, REG_EXPAND_SZ (non développé) ou
// REG_MULTI_SZ (chaînes jointes par "\n"), UTF-16LE → UTF-8 avec U+FFFD pour une
// séquence invalide, NUL finaux retirés ; absent si vide ou fait d'espaces.
// Booléen : REG_DWORD ou REG_DWORD_BIG_ENDIAN de 4 octets exactement, non nul = vrai.
std::optional<std::string> lire_texte(const ValeurRegistre& valeur);
std::optional<bool> lire_booleen(const ValeurRegistre& valeur);

// Nom Windows d'un type de valeur ("REG_SZ", "REG_DWORD"…, "type 42" pour un inconnu).
std::string nom_type(TypeValeur type);

class Environnement {
public:
    virtual ~Environnement() = default;
    virtual std::optional<std::string> variable(std::string_view nom) const = 0;
};

class DossiersConnus {
public:
    virtual ~DossiersConnus() = default;
    virtual std::optional<std::filesystem::path> donnees_itinerantes() const = 0; // RoamingAppData
    virtual std::optional<std::filesystem::path> telechargements() const = 0;     // Downloads
    virtual std::optional<std::filesystem::path> donnees_machine() const = 0;     // ProgramData
    virtual std::optional<std::filesystem::path> temporaire() const = 0;
};

class Lanceur {
public:
    virtual ~Lanceur() = default;
    // Ouvre un programme avec sa chaîne de paramètres (Windows : verbe « open »).
    virtual std::expected<void, std::string> ouvrir(const std::filesystem::path& programme,
                                                    std::string_view parametres) = 0;
};

// Les règles de noms de fichier du système : sous Windows, certains noms valables
// ailleurs (« a:b », « a. », « CON ») ne mènent pas à un fichier ordinaire du dossier.
enum class NomsDeFichiers { posix, windows };

// Le système réel de la plateforme courante.
struct Systeme {
    std::shared_ptr<const Registre> registre;
    std::shared_ptr<const Environnement> environnement;
    std::shared_ptr<const DossiersConnus> dossiers;
    std::shared_ptr<Lanceur> lanceur;
    NomsDeFichiers noms = NomsDeFichiers::posix;
};
Systeme systeme_courant();

} // namespace systeme
