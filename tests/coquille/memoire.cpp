/*
 * Stands in for the application shell inside tests: what the application asks for is recorded in
 * plain containers, and the test plays the user and the system. Work meant for the interface
 * thread goes through fil_ into file_ and runs when the test pumps. Windows write what happens to
 * them into traces_ under their label, while dialogues, notifications, openings and exit codes
 * pile up in lists. One mutex, verrou_, guards this shared state and is not recursive, so
 * handlers, tasks and queued work run with it released. Changes a test may wait for notify
 * signal_, which wakes attendre_que().
 */
#include "coquille/memoire.hpp"

namespace memoire {

using namespace std::chrono_literals;

// Members are built in header order, not in the order written here. verrou_, signal_ and file_
// come before fil_, so the posting lambda finds them ready as soon as it can be called, and
// registre_ comes after the fil_ it is given. Keep that order in the header. value() throws if the
// permission table holds no value, and the construction then fails.
CoquilleMemoire::CoquilleMemoire()
    : pont_(coquille::TablePermissions::statique().value()),
      fil_([this](std::function<void()> travail) {
          {
              std::lock_guard verrou(verrou_);
              file_.push_back(std::move(travail));
          }
          signal_.notify_all();
          return true;
      }),
      registre_(*this, fil_) {}

// Ends what could keep a task thread blocked, then waits for the threads. Unanswered dialogues get
// false, so a task waiting on such a future can go on, and timers not yet due are dropped without
// running.
CoquilleMemoire::~CoquilleMemoire() {
    {
        std::lock_guard verrou(verrou_);
        for (std::size_t i = 0; i < promesses_.size(); ++i) {
            // A promise accepts one value and throws on a second set_value, so the flag keeps
            // already answered dialogues out.
            if (!dialogues_[i].repondu) {
                promesses_[i].set_value(false);
                dialogues_[i].repondu = true;
            }
        }
        minuteries_.clear();
    }
    // Waits by pumping, because a task may itself be waiting for work it queued for the interface
    // thread. verrou_ must be free here, since the wait takes it again.
    attendre_repos(std::chrono::seconds(30));
    for (std::thread& fil : fils_) {
        // A std::thread destroyed while still joinable terminates the process, so finished threads
        // are joined too.
        fil.join();
    }
}

// --- coquille::Coquille ---

bool CoquilleMemoire::garder_instance_unique(std::function<void()> ouvrir) {
    // With deja_lancee set, the caller is told that it is the second copy and its callback is
    // dropped, so seconde_copie() has nothing new to call.
    if (deja_lancee) {
        return false;
    }
    std::lock_guard verrou(verrou_);
    ouvrir_ = std::move(ouvrir);
    return true;
}

void CoquilleMemoire::installer_memoire_fenetres(std::filesystem::path fichier) {
    // Only the path is kept for fichier_memoire(): no file is opened here, and the registry is not
    // told.
    std::lock_guard verrou(verrou_);
    fichier_memoire_ = std::move(fichier);
}

void CoquilleMemoire::enregistrer_menu(coquille::GestionnaireMenu gestionnaire) {
    std::lock_guard verrou(verrou_);
    menu_ = std::move(gestionnaire);
}

void CoquilleMemoire::quitter(int code) {
    {
        std::lock_guard verrou(verrou_);
        sorties_.push_back(code);
    }
    signal_.notify_all();
}

int CoquilleMemoire::executer() {
    return 0;
}

// --- Fenêtres ---

coquille::GestionnairesFenetre CoquilleMemoire::gestionnaires(std::string_view label) const {
    // Returns a copy made under the lock, so callers can run a handler after the lock is released.
    // An unknown label gives empty handlers, which is why callers test the one they need before
    // calling it.
    std::lock_guard verrou(verrou_);
    auto it = traces_.find(label);
    return it == traces_.end() ? coquille::GestionnairesFenetre{}
                               : it->second.description.gestionnaires;
}

// Building records nothing. The window's trace appears only when demarrer() succeeds.
std::unique_ptr<coquille::FenetreTenue>
CoquilleMemoire::construire(coquille::DescriptionFenetre description) {
    return std::make_unique<FenetreMemoire>(*this, std::move(description));
}

std::expected<void, std::string> FenetreMemoire::demarrer() {
    {
        std::lock_guard verrou(coquille_.verrou_);
        // Checked before anything is recorded, so a refused window leaves neither a label in
        // crees_ nor a trace.
        if (coquille_.echec_creation) {
            return std::unexpected(*coquille_.echec_creation);
        }
        coquille_.crees_.push_back(description_.label);
        // Assigning a fresh Trace wipes the history of an earlier window with the same label,
        // while crees_ keeps both creations.
        Trace& trace = coquille_.traces_[description_.label] = Trace();
        trace.description = description_;
    }
    coquille_.signal_.notify_all();
    // The first page passes through the same navigation rule as later ones. If the rule refuses
    // it, or there is none, url_courante stays empty and the start still succeeds. The call sits
    // outside the block because naviguer_page() locks verrou_ itself.
    coquille_.naviguer_page(description_.label, description_.url);
    return {};
}

std::expected<void, std::string> FenetreMemoire::naviguer(std::string_view url) {
    // The lambda owns its copy of the address, so it does not depend on the caller's view. Checks
    // run in order: closed window, then the failure set by the test, and only then is the request
    // noted.
    return coquille_.fil_.executer(
        [this, url = std::string(url)]() -> std::expected<void, std::string> {
            {
                std::lock_guard verrou(coquille_.verrou_);
                Trace& t = coquille_.traces_[label()];
                if (!t.ouverte) {
                    return std::unexpected(std::string("Fenêtre fermée."));
                }
                if (coquille_.echec_navigation) {
                    return std::unexpected(*coquille_.echec_navigation);
                }
                t.demandes.push_back(url);
            }
            // The result is not passed on: when the application's rule refuses the address,
            // demandes has grown, url_courante is unchanged and the caller still gets success.
            coquille_.naviguer_page(label(), url);
            return {};
        });
}

void FenetreMemoire::prechauffer(std::string_view url) {
    coquille_.fil_.executer([this, url = std::string(url)] {
        std::lock_guard verrou(coquille_.verrou_);
        coquille_.traces_[label()].prechauffees.push_back(url);
    });
}

void FenetreMemoire::evaluer(std::string_view script) {
    coquille_.fil_.executer([this, script = std::string(script)] {
        std::lock_guard verrou(coquille_.verrou_);
        coquille_.traces_[label()].scripts.push_back(script);
    });
}

std::expected<void, std::string> FenetreMemoire::imprimer() {
    return coquille_.fil_.executer([this]() -> std::expected<void, std::string> {
        std::lock_guard verrou(coquille_.verrou_);
        // A failed print is not counted, so impressions holds successful ones only.
        if (coquille_.echec_impression) {
            return std::unexpected(*coquille_.echec_impression);
        }
        ++coquille_.traces_[label()].impressions;
        return {};
    });
}

// Clears reduite alone. After reduire(), which also hides the window and takes its focus,
// montrer() and focaliser() are needed to bring back the other two flags.
void FenetreMemoire::restaurer() {
    coquille_.fil_.executer([this] {
        std::lock_guard verrou(coquille_.verrou_);
        coquille_.traces_[label()].reduite = false;
    });
}

void FenetreMemoire::montrer() {
    coquille_.fil_.executer([this] {
        std::lock_guard verrou(coquille_.verrou_);
        coquille_.traces_[label()].visible = true;
    });
}

void FenetreMemoire::focaliser() {
    coquille_.fil_.executer([this] {
        std::lock_guard verrou(coquille_.verrou_);
        coquille_.traces_[label()].focalisee = true;
    });
}

// Reads the trace directly under the lock, without going through the interface queue, so it
// answers even when nobody is pumping. The text is empty until a navigation has been accepted.
std::string FenetreMemoire::url_courante() const {
    std::lock_guard verrou(coquille_.verrou_);
    auto it = coquille_.traces_.find(label());
    return it == coquille_.traces_.end() ? std::string() : it->second.url_courante;
}

// Comme la fenêtre native qu'on ferme : elle disparaît, puis le registre l'apprend.
void FenetreMemoire::fermer() {
    coquille_.fil_.executer([this] {
        // The exchange makes a second close do nothing, so the registry hears of this end once.
        if (!std::exchange(ouverte_, false)) {
            return;
        }
        {
            std::lock_guard verrou(coquille_.verrou_);
            coquille_.traces_[label()].ouverte = false;
        }
        // Called after the trace is marked closed and with verrou_ released: when the last window
        // goes, the registry calls quitter(), which takes the same mutex.
        coquille_.registre_.fenetre_detruite(label());
    });
}

// --- Services ---

std::future<bool> CoquilleMemoire::montrer(coquille::Dialogue dialogue) {
    std::future<bool> reponse;
    {
        std::lock_guard verrou(verrou_);
        // dialogues_ and promesses_ grow together under one lock, so an index names the same
        // dialogue in both. repondre_dialogue() and the destructor rely on this.
        dialogues_.push_back({std::move(dialogue)});
        promesses_.emplace_back();
        reponse = promesses_.back().get_future();
    }
    signal_.notify_all();
    return reponse;
}

void CoquilleMemoire::notifier(std::string_view titre, std::string_view corps) {
    {
        std::lock_guard verrou(verrou_);
        notifications_.emplace_back(titre, corps);
    }
    signal_.notify_all();
}

void CoquilleMemoire::ouvrir(std::string_view url) {
    {
        std::lock_guard verrou(verrou_);
        ouvertures_.emplace_back(url);
    }
    signal_.notify_all();
}

std::expected<void, std::string>
CoquilleMemoire::creer_plateau(coquille::DescriptionPlateau description) {
    std::lock_guard verrou(verrou_);
    // A refusal leaves an earlier plateau_ in place, and a success replaces it.
    if (echec_plateau) {
        return std::unexpected(*echec_plateau);
    }
    plateau_ = std::move(description);
    return {};
}

void CoquilleMemoire::lancer(coquille::Tache tache) {
    std::lock_guard verrou(verrou_);
    // Counted before the thread exists, so attendre_repos() called right after lancer() cannot see
    // zero and return too early.
    ++actives_;
    fils_.emplace_back([this, tache = std::move(tache)] {
        // Runs without verrou_, so a task may call the services of this class. The count drops
        // only once it has returned.
        tache();
        {
            std::lock_guard fin(verrou_);
            --actives_;
        }
        signal_.notify_all();
    });
}

void CoquilleMemoire::lancer_apres(std::chrono::seconds delai, coquille::Tache tache) {
    {
        std::lock_guard verrou(verrou_);
        // Stores an absolute due time on the test's clock: with maintenant_ at 10 s, a delay of 5
        // s gives 15 s. Even a zero delay waits for the next avancer().
        minuteries_.emplace(maintenant_ + delai, std::move(tache));
    }
    signal_.notify_all();
}

// --- Fil d'interface ---

void CoquilleMemoire::pomper() {
    // Takes one item at a time, oldest first, and runs it unlocked, because it may queue more work
    // or call methods that lock. Work queued by an item is run by this same call, as the loop
    // looks at the queue again.
    for (;;) {
        std::function<void()> travail;
        {
            std::lock_guard verrou(verrou_);
            if (file_.empty()) {
                return;
            }
            travail = std::move(file_.front());
            file_.pop_front();
        }
        travail();
    }
}

bool CoquilleMemoire::attendre_que(const std::function<bool()>& condition,
                                   std::chrono::milliseconds delai) {
    const auto limite = std::chrono::steady_clock::now() + delai;
    for (;;) {
        // Pumping comes before the test, so the condition sees the effects of queued work and is
        // checked at least once, even with a zero delay. It is called without verrou_, so it may
        // lock.
        pomper();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > limite) {
            return false;
        }
        std::unique_lock verrou(verrou_);
        // Looking at the queue again under the lock avoids sleeping on work posted since pomper()
        // returned. The 20 ms limit covers a condition that changes without a signal, or just
        // before the wait begins.
        if (file_.empty()) {
            signal_.wait_for(verrou, 20ms);
        }
    }
}

bool CoquilleMemoire::attendre_repos(std::chrono::milliseconds delai) {
    // Counts started tasks only: timers still waiting for avancer() do not hold it back.
    return attendre_que([this] { return taches_en_cours() == 0; }, delai);
}

// --- Gestes ---

bool CoquilleMemoire::naviguer_page(std::string_view label, const std::string& url, bool geste,
                                    const std::string& source) {
    auto regle = gestionnaires(label).navigation;
    // A window without a navigation rule refuses the page, just as a rule answering false does,
    // and url_courante is then left alone. The rule runs unlocked, on the copy from
    // gestionnaires().
    if (!regle || !regle(url, source, geste)) {
        return false;
    }
    std::lock_guard verrou(verrou_);
    traces_[std::string(label)].url_courante = url;
    return true;
}

void CoquilleMemoire::demander_fenetre(std::string_view label, const std::string& url) {
    if (auto regle = gestionnaires(label).nouvelle_fenetre) {
        regle(url);
    }
}

std::filesystem::path
CoquilleMemoire::demander_telechargement(std::string_view label,
                                         const coquille::DemandeTelechargement& d) {
    auto regle = gestionnaires(label).telechargement_demande;
    // Without a handler, the proposed destination is kept as it is.
    return regle ? regle(d) : d.destination;
}

void CoquilleMemoire::finir_telechargement(std::string_view label,
                                           const coquille::FinTelechargement& fin) {
    if (auto regle = gestionnaires(label).telechargement_fini) {
        regle(fin);
    }
}

void CoquilleMemoire::choisir_menu(const std::string& id) {
    coquille::GestionnaireMenu menu;
    {
        std::lock_guard verrou(verrou_);
        // Copied under the lock and called outside it, so the handler can use the shell, or
        // register another menu, without blocking on verrou_.
        menu = menu_;
    }
    if (menu) {
        menu(id);
    }
}

void CoquilleMemoire::reduire(std::string_view label) {
    std::lock_guard verrou(verrou_);
    // An unknown label gets a new trace here, marked open by default, since operator[] inserts it.
    Trace& t = traces_[std::string(label)];
    t.reduite = true;
    t.visible = false;
    t.focalisee = false;
}

void CoquilleMemoire::seconde_copie() {
    std::function<void()> ouvrir;
    {
        std::lock_guard verrou(verrou_);
        ouvrir = ouvrir_;
    }
    if (ouvrir) {
        ouvrir();
    }
}

std::shared_ptr<std::optional<ResultatAppel>>
CoquilleMemoire::appeler(std::string commande, nlohmann::json arguments,
                         coquille::ContexteAppel contexte) {
    // Shared between the caller and the reply callback, so a late answer still has somewhere to go
    // if the caller has let go of it.
    auto resultat = std::make_shared<std::optional<ResultatAppel>>();
    coquille::Reponse reponse([this, resultat](bool reussi, const nlohmann::ordered_json& valeur) {
        {
            std::lock_guard verrou(verrou_);
            *resultat = ResultatAppel{reussi, valeur};
        }
        signal_.notify_all();
    });
    // verrou_ must not be held here: the bridge can answer before recevoir() returns, and the
    // reply locks it.
    pont_.recevoir(coquille::Appel{std::move(commande), std::move(arguments), std::move(contexte)},
                   reponse);
    return resultat;
}

std::optional<ResultatAppel>
CoquilleMemoire::appeler_et_attendre(std::string commande, nlohmann::json arguments,
                                     coquille::ContexteAppel contexte) {
    auto resultat = appeler(std::move(commande), std::move(arguments), std::move(contexte));
    // The wait has the default limit of 10 s. If it runs out, its false is ignored and the empty
    // optional is what the caller receives.
    attendre_que([&] {
        std::lock_guard verrou(verrou_);
        return resultat->has_value();
    });
    std::lock_guard verrou(verrou_);
    return *resultat;
}

void CoquilleMemoire::repondre_dialogue(std::size_t indice, bool accepte) {
    std::lock_guard verrou(verrou_);
    // An index out of range or a dialogue already answered is ignored, so the first answer stands.
    if (indice < promesses_.size() && !dialogues_[indice].repondu) {
        dialogues_[indice].repondu = true;
        promesses_[indice].set_value(accepte);
    }
}

void CoquilleMemoire::avancer(std::chrono::seconds duree) {
    std::vector<coquille::Tache> echues;
    {
        std::lock_guard verrou(verrou_);
        maintenant_ += duree;
        // A timer due exactly now is taken. From 0 s, avancer(10 s) with timers at 5, 8 and 20 s
        // starts the first two in that order and leaves the third. Timers with equal times keep
        // the order in which they were added.
        while (!minuteries_.empty() && minuteries_.begin()->first <= maintenant_) {
            echues.push_back(std::move(minuteries_.begin()->second));
            minuteries_.erase(minuteries_.begin());
        }
    }
    for (coquille::Tache& t : echues) {
        // Started after the lock is released, because lancer() takes it. The tasks run on their
        // own threads and may still be busy when avancer() returns, so follow with
        // attendre_repos(). A delay they ask for counts from the time already advanced.
        lancer(std::move(t));
    }
}

// --- Observations ---

std::optional<Trace> CoquilleMemoire::trace(std::string_view label) const {
    // Like the other observers, copies under the lock, so a test can read the result while tasks
    // go on writing.
    std::lock_guard verrou(verrou_);
    auto it = traces_.find(label);
    return it == traces_.end() ? std::nullopt : std::optional<Trace>(it->second);
}

std::vector<std::string> CoquilleMemoire::labels_crees() const {
    std::lock_guard verrou(verrou_);
    return crees_;
}

std::vector<DialogueMontre> CoquilleMemoire::dialogues_montres() const {
    std::lock_guard verrou(verrou_);
    return dialogues_;
}

std::vector<std::pair<std::string, std::string>> CoquilleMemoire::notifications_montrees() const {
    std::lock_guard verrou(verrou_);
    return notifications_;
}

std::vector<std::string> CoquilleMemoire::ouvertures() const {
    std::lock_guard verrou(verrou_);
    return ouvertures_;
}

std::optional<coquille::DescriptionPlateau> CoquilleMemoire::plateau_cree() const {
    std::lock_guard verrou(verrou_);
    return plateau_;
}

std::vector<int> CoquilleMemoire::sorties() const {
    std::lock_guard verrou(verrou_);
    return sorties_;
}

std::optional<std::filesystem::path> CoquilleMemoire::fichier_memoire() const {
    std::lock_guard verrou(verrou_);
    return fichier_memoire_;
}

std::size_t CoquilleMemoire::minuteries() const {
    std::lock_guard verrou(verrou_);
    return minuteries_.size();
}

std::chrono::seconds CoquilleMemoire::maintenant() const {
    std::lock_guard verrou(verrou_);
    return maintenant_;
}

std::size_t CoquilleMemoire::taches_en_cours() const {
    // Takes verrou_, so it must not be called with the mutex already held. attendre_repos() uses
    // it as its condition.
    std::lock_guard verrou(verrou_);
    return actives_;
}

} // namespace memoire
