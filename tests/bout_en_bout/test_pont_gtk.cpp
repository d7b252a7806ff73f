// Le pont réel dans une vraie vue WebKitGTK, sur la page d'accueil embarquée : ce
// que la page locale peut appeler, ce qui lui est refusé, la réponse tardive.

#include "coquille/gtk/coquille_gtk.hpp"
#include "coquille/gtk/pont_gtk.hpp"
#include "http/serveur_test.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

using namespace std::chrono_literals;

// Un Xvfb à nous, pour toute la suite ; rien ne reste après elle. Même réservation que
// tests/bout_en_bout/affichage.py : numéro tiré dans une large plage, tenu par un verrou
// flock que le serveur hérite, donc rendu seulement quand le serveur n'est plus (un Xvfb
// mourant efface sa prise après avoir lâché son numéro).
class Affichage {
public:
    Affichage() {
        ::mkdir(dossier_, 01777);
        ::chmod(dossier_, 01777);
        std::random_device hasard;
        std::uniform_int_distribution<int> tirage(20000, 59999);
        for (int essai = 0; essai < 200 && pid_ <= 0; ++essai) {
            demarrer(tirage(hasard));
        }
    }
    ~Affichage() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (verrou_ >= 0) {
            ::close(verrou_);
        }
    }
    Affichage(const Affichage&) = delete;
    Affichage& operator=(const Affichage&) = delete;

private:
    void demarrer(int numero) {
        const std::string chemin = std::string(dossier_) + "/" + std::to_string(numero);
        const int verrou = ::open(chemin.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (verrou < 0) {
            return;
        }
        if (::flock(verrou, LOCK_EX | LOCK_NB) != 0) {
            ::close(verrou);
            return;
        }
        int tube[2];
        if (::pipe(tube) != 0) {
            ::close(verrou);
            return;
        }
        const std::string nom = ":" + std::to_string(numero);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(tube[0]);
            ::fcntl(verrou, F_SETFD, 0); // hérité : le verrou vit autant que le serveur
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string fd = std::to_string(tube[1]);
            ::execlp("Xvfb", "Xvfb", nom.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                     "1280x1024x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(tube[1]);
        std::string lu;
        char c = 0;
        while (pid > 0 && ::read(tube[0], &c, 1) == 1 && c != '\n') {
            lu.push_back(c);
        }
        ::close(tube[0]);
        if (pid > 0 && lu == std::to_string(numero)) {
            pid_ = pid;
            verrou_ = verrou;
            ::setenv("DISPLAY", nom.c_str(), 1);
            return;
        }
        // Numéro tenu par un serveur hors de nos réservations : il a refusé de démarrer.
        if (pid > 0) {
            ::waitpid(pid, nullptr, 0);
        }
        ::close(verrou);
    }

    static constexpr const char* dossier_ = "/tmp/ombrelis-affichages";
    pid_t pid_ = -1;
    int verrou_ = -1;
};

class PontGtk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dossier_ = std::filesystem::temp_directory_path() /
                   ("ombrelis-pont-" + std::to_string(::getpid()));
        std::filesystem::create_directories(*dossier_ / "execution");
        std::filesystem::permissions(*dossier_ / "execution", std::filesystem::perms::owner_all);
        ::setenv("HOME", dossier_->c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (*dossier_ / "execution").c_str(), 1);
        affichage_ = std::make_unique<Affichage>();
        int argc = 0;
        char** argv = nullptr;
        auto coquille = coquille::gtk::creer_coquille(&argc, &argv);
        ASSERT_TRUE(coquille.has_value()) << coquille.error();
        coquille_ = std::move(*coquille);
        // « infos » répond plus tard, depuis un autre fil : la réponse tardive.
        coquille_->pont().enregistrer([](const coquille::Appel& appel, const coquille::Reponse& r) {
            if (appel.commande == "reessayer") {
                // Un texte qui n'est pas de l'UTF-8 valide, comme un système peut en rendre.
                r.resoudre({{"texte", "a\xff"}});
                return true;
            }
            if (appel.commande != "infos") {
                return false;
            }
            std::thread([r, url = appel.contexte.url_page, fenetre = appel.contexte.fenetre] {
                std::this_thread::sleep_for(200ms);
                r.resoudre({{"url", url}, {"fenetre", fenetre}});
            }).detach();
            return true;
        });
    }

    static void TearDownTestSuite() {
        coquille_.reset();
        affichage_.reset();
        std::error_code e;
        std::filesystem::remove_all(*dossier_, e);
    }

    // Ouvre la page d'accueil, y lance le script, et attend que la page écrive
    // son issue dans le fragment de son adresse.
    static std::string
    issue_dans_la_page(const std::string& label, const std::string& script,
                       const std::string& adresse = "ombrelis://ombrelis.invalid/index.html",
                       const std::string& ouvrante = {}) {
        coquille::DescriptionFenetre d;
        d.label = label;
        d.url = adresse;
        d.ouvrante = ouvrante;
        d.titre = "Ombrelis";
        d.gestionnaires.navigation_permise = [](const std::string&) { return true; };
        d.gestionnaires.navigation = [](const std::string&, const std::string&, bool) {
            return true;
        };
        auto fenetre = coquille_->fenetres().creer_fenetre(d);
        EXPECT_TRUE(fenetre.has_value());
        if (!fenetre) {
            return {};
        }
        const auto fin = std::chrono::steady_clock::now() + 30s;
        auto pomper_jusqua = [&](auto condition) {
            while (!condition() && std::chrono::steady_clock::now() < fin) {
                g_main_context_iteration(nullptr, FALSE);
                std::this_thread::sleep_for(1ms);
            }
        };
        // L'issue revient par une navigation vers about:blank#… (la règle de
        // navigation de l'essai laisse tout passer).
        // L'adresse change dès le début du chargement : le script est relancé tant
        // que l'issue n'est pas là, et n'agit que dans la page voulue, pont en place.
        const std::string garde = "if (location.href === " + nlohmann::json(adresse).dump() +
                                  " && window.__HOTE__ && !window.__essai_lance__) {"
                                  " window.__essai_lance__ = true; " +
                                  script + "; }";
        auto prochain = std::chrono::steady_clock::now();
        pomper_jusqua([&] {
            if (std::chrono::steady_clock::now() >= prochain) {
                (*fenetre)->evaluer(garde);
                prochain = std::chrono::steady_clock::now() + 100ms;
            }
            return (*fenetre)->url_courante().starts_with("about:blank#");
        });
        const std::string url = (*fenetre)->url_courante();
        (*fenetre)->fermer();
        pomper_jusqua([&] { return coquille_->fenetres().trouver(label) == nullptr; });
        const auto diese = url.find('#');
        if (diese == std::string::npos) {
            return "(aucune issue)";
        }
        char* texte = g_uri_unescape_string(url.c_str() + diese + 1, nullptr);
        std::string issue = texte ? texte : "";
        g_free(texte);
        return issue;
    }

    static inline std::optional<std::filesystem::path> dossier_;
    static inline std::unique_ptr<Affichage> affichage_;
    static inline std::unique_ptr<coquille::Coquille> coquille_;
};

constexpr const char* rapporter =
    ".then(v => location.href = 'about:blank#ok:' + encodeURIComponent(JSON.stringify(v)),"
    "      e => location.href = 'about:blank#refus:' + encodeURIComponent(String(e)))";

// Un dialogue qui porte une commande : elle tient sur une ligne jamais coupée, se
// sélectionne, et son bouton la copie sans fermer le dialogue.
TEST_F(PontGtk, LaCommandeDUnDialogueTientSurUneLigneEtSeCopie) {
    const std::string commande =
        "sudo apt install '/home/anne-marie/Téléchargements/" + std::string(150, 'x') + ".deb'";
    auto reponse = coquille_->dialogues().montrer({"Mise à jour téléchargée", "Un message.",
                                                   coquille::GenreDialogue::information, "OK",
                                                   std::nullopt, commande});
    const auto fin = std::chrono::steady_clock::now() + 30s;
    GtkWidget* boite = nullptr;
    while (!boite && std::chrono::steady_clock::now() < fin) {
        g_main_context_iteration(nullptr, FALSE);
        GList* fenetres = gtk_window_list_toplevels();
        for (GList* f = fenetres; f; f = f->next) {
            if (GTK_IS_MESSAGE_DIALOG(f->data) && gtk_widget_get_mapped(GTK_WIDGET(f->data))) {
                boite = GTK_WIDGET(f->data);
            }
        }
        g_list_free(fenetres);
    }
    ASSERT_NE(boite, nullptr);
    GtkLabel* ligne = nullptr;
    GtkButton* copier = nullptr;
    GList* enfants = gtk_container_get_children(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(boite))));
    for (GList* e = enfants; e; e = e->next) {
        if (GTK_IS_LABEL(e->data) && gtk_label_get_text(GTK_LABEL(e->data)) == commande) {
            ligne = GTK_LABEL(e->data);
        } else if (GTK_IS_BUTTON(e->data)) {
            copier = GTK_BUTTON(e->data);
        }
    }
    g_list_free(enfants);
    ASSERT_NE(ligne, nullptr);
    ASSERT_NE(copier, nullptr);
    EXPECT_TRUE(gtk_label_get_selectable(ligne));
    EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(ligne)), 1);
    EXPECT_STREQ(gtk_button_get_label(copier), "Copier la commande");

    gtk_button_clicked(copier);
    gchar* copie = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(copie, nullptr);
    EXPECT_EQ(copie, commande);
    g_free(copie);
    EXPECT_STREQ(gtk_button_get_label(copier), "Commande copiée");
    EXPECT_TRUE(gtk_widget_get_mapped(boite)); // copier ne ferme pas

    gtk_dialog_response(GTK_DIALOG(boite), GTK_RESPONSE_ACCEPT);
    while (reponse.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < fin) {
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_EQ(reponse.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(reponse.get());
}

TEST_F(PontGtk, LaPageLocaleNePeutPasImprimer) {
    EXPECT_EQ(
        issue_dans_la_page("principale", std::string("__HOTE__.invoquer('imprimer')") + rapporter),
        "refus:Command imprimer not allowed by ACL");
}

TEST_F(PontGtk, ReponseTardiveAvecLeContexteTamponneParLHote) {
    // La page prétend venir d'ailleurs : seul compte le tampon du monde isolé.
    const std::string script =
        "__HOTE__.invoquer('infos', {url_page: 'https://ailleurs.example/'})" +
        std::string(rapporter);
    EXPECT_EQ(issue_dans_la_page("principale", script),
              "ok:{\"url\":\"ombrelis://ombrelis.invalid/index.html\",\"fenetre\":\"principale\"}");
}

TEST_F(PontGtk, UnResultatEnUtf8InvalideArriveRemplace) {
    EXPECT_EQ(
        issue_dans_la_page("principale", std::string("__HOTE__.invoquer('reessayer')") + rapporter),
        "ok:{\"texte\":\"a\xEF\xBF\xBD\"}");
}

TEST_F(PontGtk, LeGlobalEstFige) {
    const std::string script =
        "(() => { const d = Object.getOwnPropertyDescriptor(window, '__HOTE__');"
        "  let remplace = true; try { window.__HOTE__ = {}; } catch (_) {}"
        "  remplace = window.__HOTE__ !== d.value;"
        "  return Promise.resolve([d.writable, d.configurable, Object.isFrozen(d.value), "
        "remplace]); })()" +
        std::string(rapporter);
    EXPECT_EQ(issue_dans_la_page("principale", script), "ok:[false,false,true,false]");
}

TEST_F(PontGtk, HorsDeLaFenetrePrincipaleLaPageLocaleNaAucunDroit) {
    EXPECT_EQ(
        issue_dans_la_page("fenetre-1", std::string("__HOTE__.invoquer('infos')") + rapporter),
        "refus:Command infos not allowed by ACL");
}

TEST_F(PontGtk, DesVuesQuiPartagentUnProcessusWebGardentChacuneSaFenetre) {
    // Les vues suivantes naissent liées à celle de « fenetre-2 » (même processus web) :
    // chaque appel reste celui de sa propre fenêtre, avec les droits de celle-ci.
    coquille::DescriptionFenetre d;
    d.label = "fenetre-2";
    d.url = "ombrelis://ombrelis.invalid/index.html";
    d.titre = "Ombrelis";
    d.gestionnaires.navigation_permise = [](const std::string&) { return true; };
    d.gestionnaires.navigation = [](const std::string&, const std::string&, bool) { return true; };
    auto ouvrante = coquille_->fenetres().creer_fenetre(d);
    ASSERT_TRUE(ouvrante.has_value());
    const std::string infos = std::string("__HOTE__.invoquer('infos')") + rapporter;
    EXPECT_EQ(issue_dans_la_page("principale", infos, d.url, d.label),
              "ok:{\"url\":\"ombrelis://ombrelis.invalid/index.html\",\"fenetre\":\"principale\"}");
    EXPECT_EQ(issue_dans_la_page("fenetre-3", infos, d.url, d.label),
              "refus:Command infos not allowed by ACL");
    (*ouvrante)->fermer();
    const auto fin = std::chrono::steady_clock::now() + 30s;
    while (coquille_->fenetres().trouver(d.label) && std::chrono::steady_clock::now() < fin) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

TEST_F(PontGtk, UneFenetreLacheeParUnAutreFilEstDetruiteSurLeFilDInterface) {
    coquille::DescriptionFenetre d;
    d.label = "fenetre-9";
    d.url = "ombrelis://ombrelis.invalid/index.html";
    d.titre = "Ombrelis";
    d.gestionnaires.navigation_permise = [](const std::string&) { return true; };
    d.gestionnaires.navigation = [](const std::string&, const std::string&, bool) { return true; };
    auto cree = coquille_->fenetres().creer_fenetre(d);
    ASSERT_TRUE(cree.has_value());
    std::shared_ptr<coquille::Fenetre> fenetre = std::move(*cree);
    // Le gestionnaire de contenu de la vue : sa fin dit sur quel fil la fenêtre meurt.
    WebKitUserContentManager* contenu = nullptr;
    GList* fenetres = gtk_window_list_toplevels();
    for (GList* f = fenetres; f; f = f->next) {
        GtkWidget* enfant = gtk_bin_get_child(GTK_BIN(f->data));
        if (enfant && WEBKIT_IS_WEB_VIEW(enfant)) {
            contenu = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(enfant));
        }
    }
    g_list_free(fenetres);
    ASSERT_NE(contenu, nullptr);
    static std::optional<std::thread::id> fil_de_fin;
    fil_de_fin.reset();
    g_object_weak_ref(
        G_OBJECT(contenu), [](gpointer, GObject*) { fil_de_fin = std::this_thread::get_id(); },
        nullptr);

    // L'utilisateur ferme la fenêtre pendant qu'une tâche de fond la tient encore.
    fenetre->fermer();
    const auto fin = std::chrono::steady_clock::now() + 30s;
    while (coquille_->fenetres().trouver(d.label) && std::chrono::steady_clock::now() < fin) {
        g_main_context_iteration(nullptr, FALSE);
    }
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < fin) {
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_FALSE(fil_de_fin.has_value());
    std::thread([f = std::move(fenetre)]() mutable { f.reset(); }).join();
    while (!fil_de_fin && std::chrono::steady_clock::now() < fin) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(fil_de_fin, std::this_thread::get_id());
}

// Un appel imbriqué 200 000 fois, émis tel quel vers le monde isolé (JSON.stringify de la
// page ne le laisserait pas passer) : refusé au décodage, l'application continue.
constexpr const char* appel_profond =
    "const appel_profond = (id) => new Promise((fin) => {"
    "  const ecoute = (e) => { const r = JSON.parse(e.detail); if (r.id !== id) return;"
    "    window.removeEventListener('ombrelis-pont-reponse', ecoute); fin(r.ok ? 'ok' : r.erreur); "
    "};"
    "  window.addEventListener('ombrelis-pont-reponse', ecoute);"
    "  const n = 200000;"
    "  const detail = '{\"id\":' + id + ',\"commande\":\"infos\",\"arguments\":{\"a\":' +"
    "    '['.repeat(n) + ']'.repeat(n) + '}}';"
    "  window.dispatchEvent(new CustomEvent('ombrelis-pont-appel', { detail }));"
    "});";

TEST_F(PontGtk, UnAppelTropImbriqueEstRefuseDepuisLaPageDuServeurEtDepuisUnCadreEtranger) {
    test_http::ServeurTest serveur;
    test_http::ServeurTest etranger;
    const http::Entetes html{{"Content-Type", "text/html; charset=utf-8"}};
    serveur.repondre("/page.html", {200, html,
                                    "<!doctype html><meta charset=utf-8><iframe src=\"" +
                                        etranger.base() + "cadre.html\"></iframe>"});
    // Le cadre étranger fait les deux appels et redit leur issue au cadre de tête.
    etranger.repondre(
        "/cadre.html",
        {200, html,
         "<!doctype html><meta charset=utf-8><script>" + std::string(appel_profond) +
             "appel_profond(7).then(async (profond) => {"
             "  const simple = await __HOTE__.invoquer('infos').then(() => 'ok', String);"
             "  setInterval(() => parent.postMessage(JSON.stringify([profond, simple]), '*'), 50);"
             "});</script>"});
    const std::string page = serveur.base() + "page.html";
    const std::string refus = "Appel refusé : arguments trop imbriqués.";

    // La page du serveur elle-même, puis un appel ordinaire : le pont répond toujours.
    EXPECT_EQ(issue_dans_la_page("principale",
                                 std::string(appel_profond) +
                                     "appel_profond(3).then(async (profond) => {"
                                     "  const simple = await __HOTE__.invoquer('app|nom')"
                                     "    .then(String, String);"
                                     "  location.href = 'about:blank#' + "
                                     "encodeURIComponent(JSON.stringify([profond, simple]));"
                                     "})",
                                 page),
              nlohmann::json({refus, "Command app|nom not allowed by ACL"}).dump());

    EXPECT_EQ(
        issue_dans_la_page("principale",
                           "window.addEventListener('message', (e) => {"
                           "  location.href = 'about:blank#' + encodeURIComponent(e.data); })",
                           page),
        nlohmann::json({refus, "Command infos not allowed by ACL"}).dump());

    // Et la page locale, dans la même vue web, est toujours servie.
    EXPECT_EQ(
        issue_dans_la_page("principale", std::string("__HOTE__.invoquer('imprimer')") + rapporter),
        "refus:Command imprimer not allowed by ACL");
}

} // namespace
