#include "coquille/windows/instance_unique.hpp"

#include "caracteres/caracteres.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sddl.h>

namespace coquille::windows {

namespace {

constexpr std::size_t taille_max_message = 64 * 1024;
constexpr DWORD attente_max_ms = 3000;
constexpr std::string_view accuse = "ok";

struct Poignee {
    HANDLE h = nullptr;
    explicit Poignee(HANDLE p = nullptr) : h(p == INVALID_HANDLE_VALUE ? nullptr : p) {}
    ~Poignee() {
        if (h) {
            CloseHandle(h);
        }
    }
    Poignee(const Poignee&) = delete;
    Poignee& operator=(const Poignee&) = delete;
};

// Qui est un processus : son utilisateur et sa session d'ouverture.
struct Identite {
    std::vector<BYTE> sid;
    LUID session{};
};

std::optional<Identite> identite_jeton(HANDLE processus) {
    HANDLE brut = nullptr;
    if (!OpenProcessToken(processus, TOKEN_QUERY, &brut)) {
        return std::nullopt;
    }
    Poignee jeton(brut);
    DWORD taille = 0;
    GetTokenInformation(jeton.h, TokenUser, nullptr, 0, &taille);
    if (taille == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> tampon(taille);
    if (!GetTokenInformation(jeton.h, TokenUser, tampon.data(), taille, &taille)) {
        return std::nullopt;
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(tampon.data())->User.Sid;
    Identite identite;
    const auto* debut = static_cast<const BYTE*>(sid);
    identite.sid.assign(debut, debut + GetLengthSid(sid));
    TOKEN_STATISTICS statistiques{};
    if (!GetTokenInformation(jeton.h, TokenStatistics, &statistiques, sizeof statistiques,
                             &taille)) {
        return std::nullopt;
    }
    identite.session = statistiques.AuthenticationId;
    return identite;
}

std::optional<Identite> identite_processus(ULONG pid) {
    Poignee processus(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!processus.h) {
        return std::nullopt;
    }
    return identite_jeton(processus.h);
}

bool meme_identite(const std::optional<Identite>& pair, const Identite& moi) {
    return pair && pair->sid == moi.sid && pair->session.LowPart == moi.session.LowPart &&
           pair->session.HighPart == moi.session.HighPart;
}

std::wstring texte_sid(const Identite& identite) {
    wchar_t* texte = nullptr;
    if (!ConvertSidToStringSidW(const_cast<BYTE*>(identite.sid.data()), &texte)) {
        return {};
    }
    std::wstring resultat(texte);
    LocalFree(texte);
    return resultat;
}

// Attend une entrée-sortie recouverte ; faux à l'échéance ou à l'arrêt (elle est
// alors annulée).
bool attendre(HANDLE h, OVERLAPPED& recouvrement, HANDLE arret, DWORD& transferes) {
    HANDLE evenements[2] = {recouvrement.hEvent, arret};
    const DWORD n = arret ? 2 : 1;
    if (WaitForMultipleObjects(n, evenements, FALSE, attente_max_ms) != WAIT_OBJECT_0) {
        CancelIo(h);
        GetOverlappedResult(h, &recouvrement, &transferes, TRUE);
        return false;
    }
    return GetOverlappedResult(h, &recouvrement, &transferes, FALSE) != FALSE;
}

bool ecrire(HANDLE h, std::string_view donnees, HANDLE arret) {
    Poignee evenement(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED recouvrement{};
    recouvrement.hEvent = evenement.h;
    DWORD ecrits = 0;
    if (!WriteFile(h, donnees.data(), static_cast<DWORD>(donnees.size()), nullptr,
                   &recouvrement) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return attendre(h, recouvrement, arret, ecrits) && ecrits == donnees.size();
}

// Un message entier du tube, borné ; rien s'il est trop long ou n'arrive pas.
std::optional<std::string> lire(HANDLE h, HANDLE arret) {
    Poignee evenement(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED recouvrement{};
    recouvrement.hEvent = evenement.h;
    std::string tampon(taille_max_message, '\0');
    DWORD lus = 0;
    if (!ReadFile(h, tampon.data(), static_cast<DWORD>(tampon.size()), nullptr, &recouvrement) &&
        GetLastError() != ERROR_IO_PENDING) {
        return std::nullopt;
    }
    if (!attendre(h, recouvrement, arret, lus)) {
        return std::nullopt;
    }
    tampon.resize(lus);
    return tampon;
}

} // namespace

std::string coder_demarrage(const DemarrageTransmis& transmis) {
    nlohmann::json message = {{"dossier", caracteres::utf8_du_chemin(transmis.dossier)},
                              {"arguments", transmis.arguments}};
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DemarrageTransmis> decoder_demarrage(std::string_view message) {
    if (message.size() > taille_max_message) {
        return std::nullopt;
    }
    const auto document = nlohmann::json::parse(message, nullptr, false);
    if (!document.is_object() || !document.contains("dossier") ||
        !document["dossier"].is_string() || !document.contains("arguments") ||
        !document["arguments"].is_array()) {
        return std::nullopt;
    }
    DemarrageTransmis transmis;
    const auto& dossier = document["dossier"].get_ref<const std::string&>();
    transmis.dossier = caracteres::chemin_utf8(dossier);
    for (const auto& argument : document["arguments"]) {
        if (!argument.is_string()) {
            return std::nullopt;
        }
        transmis.arguments.push_back(argument.get<std::string>());
    }
    return transmis;
}

InstanceUnique::~InstanceUnique() {
    if (arret_) {
        SetEvent(arret_);
    }
    if (ecoute_.joinable()) {
        ecoute_.join();
    }
    if (arret_) {
        CloseHandle(arret_);
    }
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

InstanceUnique::Issue InstanceUnique::revendiquer(std::string_view identifiant,
                                                  const DemarrageTransmis& transmis,
                                                  std::function<void(DemarrageTransmis)> recu) {
    const auto moi = identite_jeton(GetCurrentProcess());
    if (!moi) {
        return Issue::premiere; // sans identité, la copie tourne seule
    }
    const std::wstring sid = texte_sid(*moi);
    wchar_t session[32];
    std::swprintf(session, std::size(session), L"%08lx%08lx",
                  static_cast<unsigned long>(moi->session.HighPart),
                  static_cast<unsigned long>(moi->session.LowPart));
    const std::wstring suffixe = large(identifiant) + L"-" + session + L"-" + sid;

    // Seul l'utilisateur lui-même peut ouvrir le mutex et le tube.
    PSECURITY_DESCRIPTOR descripteur = nullptr;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descripteur, nullptr)) {
        return Issue::premiere;
    }
    std::unique_ptr<void, decltype(&LocalFree)> garde(descripteur, &LocalFree);
    SECURITY_ATTRIBUTES securite{sizeof(SECURITY_ATTRIBUTES), descripteur, FALSE};

    mutex_ = CreateMutexW(&securite, FALSE, (L"Local\\" + suffixe).c_str());
    if (!mutex_) {
        return Issue::premiere;
    }
    tube_ = L"\\\\.\\pipe\\" + suffixe;
    const DWORD prise = WaitForSingleObject(mutex_, 0);
    if (prise == WAIT_OBJECT_0 || prise == WAIT_ABANDONED) {
        // Première copie (ou héritière d'une copie morte) : le tube naît avant le
        // retour, une seconde copie le trouve donc dès que le mutex est pris.
        HANDLE tube = CreateNamedPipeW(
            tube_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            static_cast<DWORD>(taille_max_message), static_cast<DWORD>(taille_max_message), 0,
            &securite);
        if (tube == INVALID_HANDLE_VALUE) {
            return Issue::premiere; // tube déjà pris : la copie tourne seule
        }
        arret_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        recu_ = std::move(recu);
        try {
            ecoute_ = std::thread([this, tube, identite = *moi] {
                Poignee garde_tube(tube);
                Poignee evenement(CreateEventW(nullptr, TRUE, FALSE, nullptr));
                while (true) {
                    OVERLAPPED recouvrement{};
                    recouvrement.hEvent = evenement.h;
                    ResetEvent(evenement.h);
                    bool connecte = ConnectNamedPipe(tube, &recouvrement) != FALSE;
                    const DWORD erreur = GetLastError();
                    if (!connecte && erreur == ERROR_PIPE_CONNECTED) {
                        connecte = true;
                    } else if (!connecte && erreur == ERROR_IO_PENDING) {
                        HANDLE evenements[2] = {evenement.h, arret_};
                        if (WaitForMultipleObjects(2, evenements, FALSE, INFINITE) !=
                            WAIT_OBJECT_0) {
                            CancelIo(tube);
                            return;
                        }
                        DWORD rien = 0;
                        connecte = GetOverlappedResult(tube, &recouvrement, &rien, FALSE) != FALSE;
                    }
                    if (WaitForSingleObject(arret_, 0) == WAIT_OBJECT_0) {
                        return;
                    }
                    std::optional<DemarrageTransmis> arrive;
                    ULONG pid = 0;
                    if (connecte && GetNamedPipeClientProcessId(tube, &pid) &&
                        meme_identite(identite_processus(pid), identite)) {
                        if (auto message = lire(tube, arret_)) {
                            arrive = decoder_demarrage(*message);
                        }
                    }
                    if (arrive && ecrire(tube, accuse, arret_)) {
                        // L'accusé n'est sûr d'être lu qu'une fois le client parti :
                        // couper avant effacerait ce qui reste dans le tube.
                        lire(tube, arret_);
                    }
                    DisconnectNamedPipe(tube);
                    if (arrive && recu_) {
                        recu_(std::move(*arrive));
                    }
                }
            });
        } catch (...) {
            CloseHandle(tube);
        }
        return Issue::premiere;
    }

    // Une copie vivante tient le mutex : on lui passe la main, trois secondes au plus.
    const auto echeance = std::chrono::steady_clock::now() + std::chrono::milliseconds(attente_max_ms);
    Poignee tube;
    while (!tube.h) {
        HANDLE h = CreateFileW(tube_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            tube.h = h;
            break;
        }
        const DWORD erreur = GetLastError();
        if (std::chrono::steady_clock::now() >= echeance) {
            break;
        }
        if (erreur == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(tube_.c_str(), 250);
        } else if (erreur == ERROR_FILE_NOT_FOUND) {
            Sleep(50); // la première copie crée encore son tube
        } else {
            break;
        }
    }
    bool accuse_recu = false;
    ULONG pid = 0;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (tube.h && SetNamedPipeHandleState(tube.h, &mode, nullptr, nullptr) &&
        GetNamedPipeServerProcessId(tube.h, &pid) &&
        meme_identite(identite_processus(pid), *moi)) {
        AllowSetForegroundWindow(pid);
        if (ecrire(tube.h, coder_demarrage(transmis), nullptr)) {
            accuse_recu = lire(tube.h, nullptr) == std::optional<std::string>(accuse);
        }
    }
    CloseHandle(mutex_);
    mutex_ = nullptr;
    return accuse_recu ? Issue::seconde : Issue::premiere;
}

} // namespace coquille::windows
