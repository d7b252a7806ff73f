/*
 * Decides whether this process becomes the listening copy or hands its start-up data to a running
 * one. revendiquer builds names from the token's SID and logon session, then tries the mutex
 * without waiting. If it gets the mutex, it creates the pipe and starts ecouter on a thread;
 * otherwise it connects as a client, sends the encoded data and waits for the acknowledgement.
 * ecouter passes connections to servir threads, which read, acknowledge and then call recu. Reads
 * and writes go through attendre, which binds them to a deadline and stop events. The destructor
 * joins the threads before releasing the mutex.
 */
#include "coquille/windows/instance_unique.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <sddl.h>
#include <span>
#include <vector>

namespace coquille::windows {

namespace {

using Horloge = std::chrono::steady_clock;
// Tampon de chaque instance du tube ; un message plus long arrive en plusieurs lectures.
constexpr DWORD taille_tampon = 16 * 1024;

// Owns a handle and closes it once. INVALID_HANDLE_VALUE becomes null on construction, so a plain
// test of h covers both failure values that Win32 functions return.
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

// The caller keeps ownership of processus; only the token opened here is closed. Any failed query
// gives nullopt, never a half-filled identity.
std::optional<Identite> identite_jeton(HANDLE processus) {
    HANDLE brut = nullptr;
    if (!OpenProcessToken(processus, TOKEN_QUERY, &brut)) {
        return std::nullopt;
    }
    Poignee jeton(brut);
    DWORD taille = 0;
    // The first call has no buffer and is expected to fail; it serves to obtain the size, since a
    // SID has a variable length.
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
    // The SID pointer leads into tampon, which dies with this function, so the bytes are copied
    // into the identity.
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

// An identity that could not be read counts as different, so a failed lookup refuses the peer.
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

// Rounding up keeps a wait from ending early: 0.4 ms left gives 1, not 0. A deadline already past
// gives 0, and one 90 s away is capped at 60,000.
DWORD reste_ms(Horloge::time_point echeance) {
    const auto reste =
        std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now()).count();
    return reste <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(reste, 60'000));
}

// Attend une entrée-sortie recouverte jusqu'à l'échéance ou l'un des arrêts (elle est
// alors annulée). Rend le résultat de GetOverlappedResult, son erreur dans GetLastError.
bool attendre(HANDLE h, OVERLAPPED& recouvrement, std::span<const HANDLE> arrets,
              Horloge::time_point echeance, DWORD& transferes) {
    // The completion event must stay at index 0: when several events are signalled, the wait
    // reports the lowest index, so a finished transfer wins over a stop that arrives at the same
    // time.
    std::vector<HANDLE> evenements{recouvrement.hEvent};
    evenements.insert(evenements.end(), arrets.begin(), arrets.end());
    if (WaitForMultipleObjects(static_cast<DWORD>(evenements.size()), evenements.data(), FALSE,
                               reste_ms(echeance)) != WAIT_OBJECT_0) {
        CancelIoEx(h, &recouvrement);
        // After the cancellation, this waits until the system has let go of the OVERLAPPED and the
        // buffer. Both belong to callers' stack frames or locals, and returning sooner would let
        // the system write into freed memory.
        GetOverlappedResult(h, &recouvrement, &transferes, TRUE);
        // Set last because the calls above change the error. A stop event gives this same code, so
        // callers cannot tell it from an expired deadline.
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return GetOverlappedResult(h, &recouvrement, &transferes, FALSE) != FALSE;
}

bool ecrire(HANDLE h, std::string_view donnees, std::span<const HANDLE> arrets,
            Horloge::time_point echeance) {
    Poignee evenement(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED recouvrement{};
    recouvrement.hEvent = evenement.h;
    DWORD ecrits = 0;
    // An immediate success also goes through attendre, which reads the byte count from the
    // OVERLAPPED; that is why no count pointer is passed here.
    if (!WriteFile(h, donnees.data(), static_cast<DWORD>(donnees.size()), nullptr, &recouvrement) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return attendre(h, recouvrement, arrets, echeance, ecrits) && ecrits == donnees.size();
}

// Un message entier du tube, remis morceau par morceau à `morceau` ; faux s'il n'arrive
// pas en entier avant l'échéance.
bool lire(HANDLE h, std::span<const HANDLE> arrets, Horloge::time_point echeance,
          const std::function<void(std::string_view)>& morceau) {
    Poignee evenement(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::string tampon(taille_tampon, '\0');
    for (;;) {
        // Each read starts with a fresh OVERLAPPED and a reset event; a signal left from the
        // previous piece would make the next wait return too early.
        OVERLAPPED recouvrement{};
        recouvrement.hEvent = evenement.h;
        ResetEvent(evenement.h);
        DWORD lus = 0;
        bool fini = ReadFile(h, tampon.data(), taille_tampon, nullptr, &recouvrement) != FALSE;
        DWORD erreur = fini ? ERROR_SUCCESS : GetLastError();
        if (erreur == ERROR_IO_PENDING || erreur == ERROR_MORE_DATA || fini) {
            fini = attendre(h, recouvrement, arrets, echeance, lus);
            erreur = fini ? ERROR_SUCCESS : GetLastError();
        }
        // ERROR_MORE_DATA means the buffer is full and the message continues, so the piece is
        // delivered and the loop reads on. A 40,000-byte message arrives as 16,384, 16,384 and
        // 7,232 bytes. The deadline covers the whole message, not one piece.
        if (!fini && erreur != ERROR_MORE_DATA) {
            return false;
        }
        morceau({tampon.data(), lus});
        if (fini) {
            return true;
        }
    }
}

} // namespace

// La première copie : son tube, ses clients, chacun sur son fil.
struct InstanceUnique::Ecoute {
    // The thread holds a reference to its Client, so the object must keep its address and outlive
    // the thread. The std::list in ecouter gives the stable address, and the thread is joined
    // before its node is removed.
    struct Client {
        std::thread fil;
        Poignee annule{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<bool> fini{false};
    };

    // Manual reset: once set it stays set, so the listener and the client threads all see the same
    // stop.
    Poignee arret{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // securite points to this descriptor, and nouvelle_instance uses it for later instances too,
    // so it must live as long as the listening does.
    std::unique_ptr<void, decltype(&LocalFree)> descripteur{nullptr, &LocalFree};
    SECURITY_ATTRIBUTES securite{};
    std::wstring nom;
    Identite identite;
    std::function<void(DemarrageTransmis)> recu;
    std::thread fil;

    // revendiquer passes FILE_FLAG_FIRST_PIPE_INSTANCE for the first instance, which makes
    // creation fail if the name already exists. Later instances pass 0, because by then the name
    // is meant to exist.
    HANDLE nouvelle_instance(DWORD options) {
        return CreateNamedPipeW(
            nom.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | options,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, taille_tampon, taille_tampon, 0, &securite);
    }

    // Un client connecté : sa remise lue sous l'échéance, accusée s'il le faut.
    void servir(HANDLE brut, HANDLE annule) {
        Poignee tube(brut);
        const auto echeance = Horloge::now() + delai_remise;
        const HANDLE arrets[] = {arret.h, annule};
        ULONG pid = 0;
        ReceptionRemise reception;
        std::expected<DemarrageTransmis, RefusRemise> issue =
            std::unexpected(RefusRemise::illisible);
        bool accuse = false;
        // The order matters: the client's identity is checked before a byte is read, and the
        // acknowledgement is written only after the whole message has been judged. The first step
        // that fails skips the rest, and recu is then not called.
        if (GetNamedPipeClientProcessId(tube.h, &pid) &&
            meme_identite(identite_processus(pid), identite) &&
            lire(tube.h, arrets, echeance, [&](std::string_view m) { reception.ajouter(m); }) &&
            a_accuser(issue = reception.fin()) && ecrire(tube.h, accuse_remise, arrets, echeance)) {
            accuse = true;
            // L'accusé n'est sûr d'être lu qu'une fois le client parti : couper avant
            // effacerait ce qui reste dans le tube.
            lire(tube.h, arrets, echeance, [](std::string_view) {});
        }
        DisconnectNamedPipe(tube.h);
        // recu runs on this client's thread, after the disconnection, so a slow callback does not
        // hold the client back. The destructor joins this thread in the end, so recu must not wait
        // for the thread that destroys the InstanceUnique.
        if (accuse && recu) {
            recu(issue.value_or(DemarrageTransmis{}));
        }
    }

    void ecouter(HANDLE premiere) {
        std::list<Client> clients; // dans l'ordre d'arrivée
        Poignee evenement(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE tube = premiere;
        while (tube != INVALID_HANDLE_VALUE) {
            OVERLAPPED recouvrement{};
            recouvrement.hEvent = evenement.h;
            ResetEvent(evenement.h);
            bool connecte = ConnectNamedPipe(tube, &recouvrement) != FALSE;
            const DWORD erreur = GetLastError();
            // A client may connect between the creation of the instance and this call. That is
            // reported as a failure with ERROR_PIPE_CONNECTED, though the connection is good.
            if (!connecte && erreur == ERROR_PIPE_CONNECTED) {
                connecte = true;
            } else if (!connecte && erreur == ERROR_IO_PENDING) {
                HANDLE evenements[2] = {evenement.h, arret.h};
                if (WaitForMultipleObjects(2, evenements, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(tube, &recouvrement);
                    DWORD rien = 0;
                    GetOverlappedResult(tube, &recouvrement, &rien, TRUE);
                    CloseHandle(tube);
                    break;
                }
                DWORD rien = 0;
                connecte = GetOverlappedResult(tube, &recouvrement, &rien, FALSE) != FALSE;
            }
            // A connection and a stop can be signalled together, and the wait above then reports
            // the connection; this second look keeps a new client from being served during
            // shutdown.
            if (WaitForSingleObject(arret.h, 0) == WAIT_OBJECT_0) {
                CloseHandle(tube);
                break;
            }
            // fini is the thread's last write, so join returns almost at once here and the
            // listener is not held up.
            clients.remove_if([](Client& c) {
                const bool fini = c.fini.load();
                if (fini) {
                    c.fil.join();
                }
                return fini;
            });
            if (!connecte) {
                DisconnectNamedPipe(tube);
                continue;
            }
            // Trop de clients à la fois : le plus ancien cède sa place.
            if (clients.size() >= pairs_max_remise) {
                for (Client& c : clients) {
                    // A client already told to stop may still be in the list, so the search skips
                    // it. If the first of three is cancelled, the second is signalled.
                    if (WaitForSingleObject(c.annule.h, 0) != WAIT_OBJECT_0) {
                        SetEvent(c.annule.h);
                        break;
                    }
                }
            }
            Client& client = clients.emplace_back();
            try {
                // From here servir owns the pipe handle and closes it. If the thread cannot start,
                // the catch block closes it instead.
                client.fil = std::thread([this, tube, &client] {
                    servir(tube, client.annule.h);
                    client.fini = true;
                });
            } catch (...) {
                clients.pop_back();
                CloseHandle(tube);
            }
            // L'instance suivante, pour le client suivant.
            tube = nouvelle_instance(0);
            // If creation fails, it is tried again every 100 ms until it succeeds or arret is set;
            // on a stop, tube stays invalid and ends the outer loop.
            while (tube == INVALID_HANDLE_VALUE &&
                   WaitForSingleObject(arret.h, 100) == WAIT_TIMEOUT) {
                tube = nouvelle_instance(0);
            }
        }
        for (Client& c : clients) {
            c.fil.join();
        }
    }
};

InstanceUnique::InstanceUnique() = default;

// Listening ends first, so this copy's pipe instances are closed before another copy can take the
// mutex and ask to be the first instance. A mutex belongs to the thread that acquired it, so
// ReleaseMutex works only on the thread that ran revendiquer.
InstanceUnique::~InstanceUnique() {
    if (ecoute_) {
        SetEvent(ecoute_->arret.h);
        if (ecoute_->fil.joinable()) {
            ecoute_->fil.join();
        }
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
    // Two blocks of eight hexadecimal digits: a high part of 0 and a low part of 0x3e7 give
    // 00000000000003e7. With its terminator this takes 17 of the 32 characters.
    std::swprintf(session, std::size(session), L"%08lx%08lx",
                  static_cast<unsigned long>(moi->session.HighPart),
                  static_cast<unsigned long>(moi->session.LowPart));
    const std::wstring suffixe = large(identifiant) + L"-" + session + L"-" + sid;

    // Seul l'utilisateur lui-même peut ouvrir le mutex et le tube.
    auto ecoute = std::make_unique<Ecoute>();
    PSECURITY_DESCRIPTOR descripteur = nullptr;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descripteur, nullptr)) {
        return Issue::premiere;
    }
    ecoute->descripteur.reset(descripteur);
    ecoute->securite = {sizeof(SECURITY_ATTRIBUTES), descripteur, FALSE};

    // Creation opens the mutex if it already exists and does not ask for ownership; the
    // zero-length wait below decides which copy is first.
    mutex_ = CreateMutexW(&ecoute->securite, FALSE, (L"Local\\" + suffixe).c_str());
    if (!mutex_) {
        return Issue::premiere;
    }
    tube_ = L"\\\\.\\pipe\\" + suffixe;
    const DWORD prise = WaitForSingleObject(mutex_, 0);
    if (prise == WAIT_OBJECT_0 || prise == WAIT_ABANDONED) {
        // Première copie (ou héritière d'une copie morte) : le tube naît avant le
        // retour, une seconde copie le trouve donc dès que le mutex est pris.
        ecoute->nom = tube_;
        ecoute->identite = *moi;
        ecoute->recu = std::move(recu);
        HANDLE tube = ecoute->nouvelle_instance(FILE_FLAG_FIRST_PIPE_INSTANCE);
        if (tube == INVALID_HANDLE_VALUE) {
            return Issue::premiere; // tube déjà pris : la copie tourne seule
        }
        try {
            // The thread keeps the raw Ecoute pointer. Moving the unique_ptr into ecoute_
            // afterwards does not move the object, so the pointer stays valid.
            ecoute->fil = std::thread([e = ecoute.get(), tube] { e->ecouter(tube); });
        } catch (...) {
            CloseHandle(tube);
            return Issue::premiere;
        }
        ecoute_ = std::move(ecoute);
        return Issue::premiere;
    }

    // Une copie vivante tient le mutex : on lui passe la main, sous une seule échéance.
    const auto echeance = Horloge::now() + delai_envoi_remise;
    Poignee tube;
    while (!tube.h) {
        HANDLE h = CreateFileW(
            tube_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            tube.h = h;
            break;
        }
        const DWORD erreur = GetLastError();
        if (Horloge::now() >= echeance) {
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
    // A client handle starts in byte mode; message mode is what lets lire recognise the end of the
    // reply. The server's identity is checked before the start-up data is sent.
    if (tube.h && SetNamedPipeHandleState(tube.h, &mode, nullptr, nullptr) &&
        GetNamedPipeServerProcessId(tube.h, &pid) && meme_identite(identite_processus(pid), *moi)) {
        // The permission is given before the data is sent, so the running copy already has it when
        // it handles the start.
        AllowSetForegroundWindow(pid);
        std::string reponse;
        accuse_recu = ecrire(tube.h, coder_demarrage(transmis), {}, echeance) &&
                      lire(tube.h, {}, echeance,
                           [&](std::string_view m) {
                               // Growth stops once the reply is longer than the expected
                               // acknowledgement; it can no longer match, so later pieces are
                               // dropped.
                               if (reponse.size() <= accuse_remise.size()) {
                                   reponse.append(m);
                               }
                           }) &&
                      reponse == accuse_remise;
    }
    // The wait did not give ownership, so the handle is closed without a release. Setting it to
    // null keeps the destructor from touching it again.
    CloseHandle(mutex_);
    mutex_ = nullptr;
    return accuse_recu ? Issue::seconde : Issue::premiere;
}

} // namespace coquille::windows
