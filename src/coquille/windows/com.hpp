#pragma once
// Petits outils COM pour WebView2, sans WRL (absent de MinGW) : un pointeur qui compte
// ses références, et des gestionnaires d'événements faits d'une fonction.

#include "coquille/windows/win32.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <objbase.h>
#include <string>
#include <utility>

namespace coquille::windows {

template <class T> class Com {
public:
    Com() = default;
    Com(std::nullptr_t) {}
    // Prend une référence en plus (le pointeur reste aussi à l'appelant).
    static Com garder(T* p) {
        Com c;
        c.p_ = p;
        if (p) {
            p->AddRef();
        }
        return c;
    }
    Com(const Com& autre) : p_(autre.p_) {
        if (p_) {
            p_->AddRef();
        }
    }
    Com(Com&& autre) noexcept : p_(std::exchange(autre.p_, nullptr)) {}
    Com& operator=(Com autre) noexcept {
        std::swap(p_, autre.p_);
        return *this;
    }
    ~Com() {
        if (p_) {
            p_->Release();
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Pour les fonctions qui rendent un pointeur déjà compté.
    T** sortie() {
        *this = nullptr;
        return &p_;
    }
    template <class U> Com<U> demander(const IID& iid) const {
        Com<U> u;
        if (p_) {
            p_->QueryInterface(iid, reinterpret_cast<void**>(u.sortie()));
        }
        return u;
    }

private:
    T* p_ = nullptr;
};

// Texte alloué par COM (CoTaskMemAlloc), rendu en UTF-8 puis libéré.
inline std::string texte_com(LPWSTR texte) {
    if (!texte) {
        return {};
    }
    std::string resultat = etroit(texte);
    CoTaskMemFree(texte);
    return resultat;
}

// Un code d'erreur COM tel qu'on le cite : « 0x80070002 ».
inline std::string texte_hresult(HRESULT code) {
    char texte[16];
    std::snprintf(texte, sizeof texte, "0x%08lX", static_cast<unsigned long>(code));
    return texte;
}

inline LPWSTR copie_com(std::wstring_view texte) {
    auto* copie = static_cast<LPWSTR>(CoTaskMemAlloc((texte.size() + 1) * sizeof(wchar_t)));
    if (copie) {
        texte.copy(copie, texte.size());
        copie[texte.size()] = L'\0';
    }
    return copie;
}

// Les interfaces de WebView2 n'ont pas de destructeur virtuel : nos classes, si, et
// seul Release les détruit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Base d'un objet COM à une interface (et IUnknown).
template <class Interface, const IID& Iid> class ObjetCom : public Interface {
public:
    virtual ~ObjetCom() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** objet) override {
        if (!objet) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Iid)) {
            *objet = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *objet = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG reste = --references_;
        if (reste == 0) {
            delete this;
        }
        return reste;
    }

private:
    std::atomic<ULONG> references_{1};
};

// Gestionnaire d'un événement ou d'une fin d'opération : Invoke appelle la fonction.
template <class Interface, const IID& Iid, class... Arguments>
class Rappel final : public ObjetCom<Interface, Iid> {
public:
    explicit Rappel(std::function<HRESULT(Arguments...)> fonction)
        : fonction_(std::move(fonction)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        return fonction_ ? fonction_(arguments...) : S_OK;
    }

private:
    std::function<HRESULT(Arguments...)> fonction_;
};

#pragma GCC diagnostic pop

// Crée le gestionnaire ; l'appelant le passe à WebView2 puis le relâche (Com s'en charge).
template <class Interface, const IID& Iid, class... Arguments, class F>
Com<Interface> rappel(F&& fonction) {
    Com<Interface> c;
    *c.sortie() = new Rappel<Interface, Iid, Arguments...>(std::forward<F>(fonction));
    return c;
}

} // namespace coquille::windows
