/*
 * Assembles the GTK 3 and WebKitGTK shell: creer_coquille initialises GTK, then builds one object
 * that owns the web context and view settings its windows draw on. Windows reach that object
 * through the HoteFenetres interface, while the application drives it through the Coquille one.
 * Downloads start on the shared context, so each is traced back to its window by a pointer stored
 * on the view, then followed by a record attached to the download. executer runs the main loop
 * until quitter stops it, then performs the orderly exit on the same thread.
 */
#include "coquille_gtk.hpp"

#include "configuration/configuration.hpp"
#include "coquille/coquille_commune.hpp"
#include "fenetre_gtk.hpp"
#include "instance_unique.hpp"
#include "langue.hpp"
#include "schema_local.hpp"
#include "services_gtk.hpp"

#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <webkit2/webkit2.h>

namespace coquille::gtk {

namespace {

// No destroy notifier is passed, so the connection does not own donnees: it must stay valid for as
// long as the signal can fire.
void connecter(gpointer objet, const char* signal, GCallback fonction, gpointer donnees) {
    g_signal_connect_data(objet, signal, fonction, donnees, nullptr, GConnectFlags{});
}

// Un téléchargement suivi jusqu'à sa fin ; il vit avec l'objet WebKitDownload.
struct SuiviTelechargement {
    // Held by value, so the download's later signals never have to go back to the window, which
    // may be closed by then.
    GestionnairesFenetre gestionnaires;
    std::string url;
    std::optional<std::filesystem::path> destination;
    bool echoue = false;
    bool fini = false;
};

// GLib returns null when the user has no download directory configured; the fallback is then a
// fixed name under the home directory.
std::filesystem::path dossier_propose() {
    if (const char* dossier = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        return dossier;
    }
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Without a suggested name the proposal is the folder followed by an empty component, so it ends
// in a separator and has no file name. Returning TRUE ends the signal, so no other handler
// replaces the choice.
gboolean sur_destination(WebKitDownload* telechargement, gchar* suggere, gpointer donnees) {
    auto* suivi = static_cast<SuiviTelechargement*>(donnees);
    DemandeTelechargement demande{suivi->url, dossier_propose() / (suggere ? suggere : "")};
    std::filesystem::path choisi = demande.destination;
    if (suivi->gestionnaires.telechargement_demande) {
        choisi = suivi->gestionnaires.telechargement_demande(demande);
    }
    suivi->destination = choisi;
    // L'application réserve le nom en créant le fichier vide : on n'écrase que
    // ce fichier-là, jamais un fichier qui a déjà un contenu.
    std::error_code erreur;
    // A missing file gives false, as there is nothing to overwrite. A 0-byte file gives true, a
    // 12-byte one false. If the size cannot be read, file_size returns the largest value, so the
    // comparison fails as well.
    const bool reserve = std::filesystem::is_regular_file(choisi, erreur) &&
                         std::filesystem::file_size(choisi, erreur) == 0 && !erreur;
    webkit_download_set_allow_overwrite(telechargement, reserve);
    webkit_download_set_destination(telechargement, choisi.c_str());
    return TRUE;
}

void sur_echec(WebKitDownload*, GError*, gpointer donnees) {
    static_cast<SuiviTelechargement*>(donnees)->echoue = true;
}

// Un échec est suivi de « finished » : une seule fin, la bonne.
void sur_fin(WebKitDownload*, gpointer donnees) {
    auto* suivi = static_cast<SuiviTelechargement*>(donnees);
    if (suivi->fini) {
        return;
    }
    suivi->fini = true;
    FinTelechargement fin;
    fin.url = suivi->url;
    fin.reussi = !suivi->echoue;
    // After a failure chemin stays empty even if a destination had been chosen, because the file
    // there cannot be taken as complete.
    if (fin.reussi) {
        fin.chemin = suivi->destination;
    }
    if (suivi->gestionnaires.telechargement_fini) {
        suivi->gestionnaires.telechargement_fini(fin);
    }
}

void sur_telechargement(WebKitWebContext*, WebKitDownload* telechargement, gpointer) {
    WebKitWebView* vue = webkit_download_get_web_view(telechargement);
    auto* fenetre =
        vue ? static_cast<FenetreGtk*>(g_object_get_data(G_OBJECT(vue), "ombrelis-fenetre"))
            : nullptr;
    // No view, or a view without the pointer FenetreGtk stores on itself, means there are no
    // handlers to ask for a destination: the download is cancelled.
    if (!fenetre) {
        webkit_download_cancel(telechargement);
        return;
    }
    auto suivi = std::make_unique<SuiviTelechargement>();
    suivi->gestionnaires = fenetre->gestionnaires();
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(telechargement));
    suivi->url = uri ? uri : "";
    // Ownership passes to the download object, whose destroy callback below rebuilds a unique_ptr
    // just to delete the record. The raw pointer therefore serves the three signals while the
    // download lives.
    SuiviTelechargement* brut = suivi.release();
    g_object_set_data_full(G_OBJECT(telechargement), "ombrelis-suivi", brut, [](gpointer p) {
        std::unique_ptr<SuiviTelechargement>(static_cast<SuiviTelechargement*>(p));
    });
    connecter(telechargement, "decide-destination", G_CALLBACK(sur_destination), brut);
    connecter(telechargement, "failed", G_CALLBACK(sur_echec), brut);
    connecter(telechargement, "finished", G_CALLBACK(sur_fin), brut);
}

class CoquilleGtk final : public CoquilleCommune, public HoteFenetres {
public:
    CoquilleGtk(TablePermissions table, std::vector<std::string> arguments)
        : CoquilleCommune(fil_glib(), std::move(table), std::move(arguments)),
          plateau_(choix_du_menu()) {
        // Done in the body because the bases are constructed before these members; only here do
        // the four services exist.
        brancher({&dialogues_, &notifications_, &ouvreur_, &plateau_});
        contexte_ = webkit_web_context_new();
        // WebKit requires the sandbox choice before any web process starts, hence before the first
        // view is created.
        webkit_web_context_set_sandbox_enabled(contexte_, TRUE);
        webkit_web_context_set_cache_model(contexte_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        enregistrer_schema_local(contexte_);
        // navigator.language et Accept-Language : le français, comme les textes de la vue.
        const gchar* langues[] = {"fr", nullptr};
        webkit_web_context_set_preferred_languages(contexte_, langues);
        connecter(contexte_, "download-started", G_CALLBACK(sur_telechargement), this);

        reglages_ = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(reglages_,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(reglages_, FALSE);
        // Lets window.open without a user gesture reach FenetreGtk's handlers, which apply the
        // application's own rule and create no popup view.
        webkit_settings_set_javascript_can_open_windows_automatically(reglages_, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(reglages_, FALSE);
        installer_icone_par_defaut();
    }

    ~CoquilleGtk() override {
        // Plus aucun démarrage suivant n'est porté au fil d'interface.
        instance_.reset();
        // registre_ is inherited, so it would otherwise be destroyed after this class's members.
        // It is emptied while the context, the settings and this host, which windows use by
        // reference, still exist.
        registre_.vider();
        g_object_unref(reglages_);
        g_object_unref(contexte_);
        if (boucle_) {
            g_main_loop_unref(boucle_);
        }
    }

    CoquilleGtk(const CoquilleGtk&) = delete;
    CoquilleGtk& operator=(const CoquilleGtk&) = delete;

    // Coquille
    Pont& pont() override { return pont_; }

    bool garder_instance_unique(std::function<void()> ouvrir) override {
        return revendiquer(instance_.emplace(), std::move(ouvrir));
    }

    // Posting keeps code_ and the flag on the interface thread whatever the caller's thread.
    // Quitting a loop that has not started has no effect, so a request handled before executer
    // creates the loop is remembered in the flag instead. With several requests, the last one
    // handled sets the code.
    void quitter(int code) override {
        poster([this, code] {
            code_ = code;
            if (boucle_) {
                g_main_loop_quit(boucle_);
            } else {
                quitter_avant_boucle_ = true;
            }
        });
    }

    int executer() override {
        boucle_ = g_main_loop_new(nullptr, FALSE);
        // La fin de session (SIGTERM) finit comme « Quitter » : sortie ordonnée, statut 0.
        const guint fin = g_unix_signal_add(
            SIGTERM,
            [](gpointer soi) -> gboolean {
                // GLib dispatches this from the main loop rather than inside the signal handler
                // itself, so ordinary code may run here.
                static_cast<CoquilleGtk*>(soi)->quitter(0);
                // Keeps the source registered: removing it here would leave g_source_remove below
                // with an id that no longer exists.
                return G_SOURCE_CONTINUE;
            },
            this);
        if (!quitter_avant_boucle_) {
            g_main_loop_run(boucle_);
        }
        g_source_remove(fin);
        // Ménage de sortie ordonnée : la mémoire des fenêtres s'écrit maintenant.
        registre_.sortie();
        return code_;
    }

    // PlateformeFenetres
    std::unique_ptr<FenetreTenue> construire(DescriptionFenetre description) override {
        // The window keeps a reference to this object as its host, so it must not outlive it.
        return std::make_unique<FenetreGtk>(*this, std::move(description));
    }

    // HoteFenetres
    WebKitWebContext* contexte_web() override { return contexte_; }
    WebKitSettings* reglages_vue() override { return reglages_; }
    FilInterface& fil() override { return fil_; }
    // May be null; the window then shows and focuses itself instead of being restored.
    MemoireFenetres* memoire() override { return registre_.memoire(); }
    // Toutes les fenêtres du registre sont des FenetreGtk : c'est ce que construire() rend.
    WebKitWebView* vue_de(std::string_view label) override {
        // An unknown label gives null, which the cast preserves. The window being built then gets
        // an independent view in contexte_ rather than one related to its opener.
        auto* fenetre = static_cast<FenetreGtk*>(registre_.tenue(label));
        return fenetre ? fenetre->vue() : nullptr;
    }
    // Called as the last statement of the window's destroy handler, once its widget pointers have
    // been cleared.
    void fenetre_detruite(const std::string& label) override { registre_.fenetre_detruite(label); }

private:
    DialoguesGtk dialogues_;
    NotificationsGtk notifications_;
    OuvreurGtk ouvreur_;
    PlateauGtk plateau_;
    WebKitWebContext* contexte_ = nullptr;
    WebKitSettings* reglages_ = nullptr;
    // Empty until garder_instance_unique is called; being optional, it can also be released first
    // in the destructor.
    std::optional<InstanceUnique> instance_;
    GMainLoop* boucle_ = nullptr;
    bool quitter_avant_boucle_ = false;
    int code_ = 0;
};

} // namespace

std::expected<std::unique_ptr<Coquille>, std::string> creer_coquille(int* argc, char*** argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to skip the program name: {"app", "a", "b"} yields "a" and "b". The caller's
    // argc and argv are left unchanged.
    for (int i = 1; i < *argc; ++i) {
        arguments.emplace_back((*argv)[i]);
    }
    // Set before GTK starts, since GDK derives the default window class from the program name
    // during initialisation.
    g_set_prgname(std::string(configuration::executable).c_str());
    g_set_application_name(std::string(configuration::nom_produit).c_str());
    franciser();
    // La ligne de commande n'est pas lue, pas même les options de GTK.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected("impossible d'ouvrir l'affichage (GTK)");
    }
    // Loaded before the shell is built, so a failure returns its diagnostic without any web
    // context having been created.
    auto table = TablePermissions::statique();
    if (!table) {
        return std::unexpected(table.error());
    }
    return std::make_unique<CoquilleGtk>(std::move(*table), std::move(arguments));
}

} // namespace coquille::gtk
