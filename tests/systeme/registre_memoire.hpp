/*
 * Stands in for the Windows registry and the environment variables, so that code written against
 * the systeme interfaces can be tested on other platforms. A test fills a RegistreMemoire with
 * values built by octets, texte or dword, then the code under test opens a key and reads raw typed
 * bytes from it, which it must decode itself.
 */
#pragma once
// Registre en mémoire pour les tests : clés par chemin, valeurs typées.

#include "systeme/systeme.hpp"

#include <map>
#include <string>

namespace test_systeme {

class RegistreMemoire final : public systeme::Registre {
public:
    using Valeurs = std::map<std::string, systeme::ValeurRegistre, std::less<>>;

    void ecrire(const std::string& cle, const std::string& nom, systeme::ValeurRegistre valeur) {
        cles_[cle][nom] = std::move(valeur);
    }
    // The bare operator[] inserts an empty entry if there is none, so the key opens but holds no
    // value. An existing key keeps its values.
    void creer_cle(const std::string& cle) { cles_[cle]; }

    std::unique_ptr<systeme::CleRegistre> ouvrir_machine(std::string_view chemin) const override {
        auto it = cles_.find(chemin);
        if (it == cles_.end()) {
            return nullptr;
        }
        // The key receives a copy of the values, so a later ecrire does not show through a key
        // that is already open.
        return std::make_unique<Cle>(it->second);
    }

private:
    class Cle final : public systeme::CleRegistre {
    public:
        explicit Cle(Valeurs v) : valeurs_(std::move(v)) {}
        std::optional<systeme::ValeurRegistre> lire(std::string_view nom) const override {
            auto it = valeurs_.find(nom);
            if (it == valeurs_.end()) {
                return std::nullopt;
            }
            return it->second;
        }

    private:
        Valeurs valeurs_;
    };
    std::map<std::string, Valeurs, std::less<>> cles_;
};

// Valeurs typées commodes.
inline systeme::ValeurRegistre octets(systeme::TypeValeur type, std::initializer_list<int> liste) {
    systeme::ValeurRegistre v{type, {}};
    for (int o : liste) {
        v.octets.push_back(static_cast<std::byte>(o));
    }
    return v;
}

// Texte UTF-16LE (ASCII/BMP) suivi d'un NUL, comme l'écrit Windows.
inline systeme::ValeurRegistre texte(std::u16string_view t,
                                     systeme::TypeValeur type = systeme::TypeValeur::texte) {
    systeme::ValeurRegistre v{type, {}};
    std::u16string avec_nul(t);
    avec_nul += u'\0';
    // Emits the low byte first: U+00E9 becomes E9 00, and the added NUL becomes 00 00.
    for (char16_t c : avec_nul) {
        v.octets.push_back(static_cast<std::byte>(c & 0xFF));
        v.octets.push_back(static_cast<std::byte>(c >> 8));
    }
    return v;
}

// Splits the number in little-endian order: 0x01000000 gives 00 00 00 01.
inline systeme::ValeurRegistre dword(std::uint32_t n) {
    return octets(systeme::TypeValeur::dword,
                  {static_cast<int>(n & 0xFF), static_cast<int>((n >> 8) & 0xFF),
                   static_cast<int>((n >> 16) & 0xFF), static_cast<int>(n >> 24)});
}

class EnvironnementMemoire final : public systeme::Environnement {
public:
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> variable(std::string_view nom) const override {
        auto it = variables.find(nom);
        if (it == variables.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

} // namespace test_systeme
