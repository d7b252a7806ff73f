#include "services_gtk.hpp"

#include "configuration/configuration.hpp"
#include "fil_interface.hpp"
#include "langue.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <cstring>
#include <initializer_list>
#include <libnotify/notify.h>
#include <list>

namespace coquille::gtk {

namespace {

void connecter(gpointer objet, const char* signal, GCallback fonction, gpointer donnees) {
    g_signal_connect_data(objet, signal, fonction, donnees, nullptr, GConnectFlags{});
}

// La promesse d'un dialogue, tenue par le dialogue lui-même : une réponse, ou
// faux s'il disparaît sans réponse.
struct AttenteDialogue {
    std::promise<bool> promesse;
    bool tenue = false;
    void tenir(bool valeur) {
        if (!tenue) {
            tenue = true;
            promesse.set_value(valeur);
        }
    }
    ~AttenteDialogue() { tenir(false); }
};

void sur_reponse(GtkDialog* dialogue, gint reponse, gpointer donnees) {
    static_cast<AttenteDialogue*>(donnees)->tenir(reponse == GTK_RESPONSE_ACCEPT);
    gtk_widget_destroy(GTK_WIDGET(dialogue));
}

// L'icône embarquée (32 × 32 RGBA), ou rien si elle manque.
GdkPixbuf* image_embarquee() {
    const std::string_view pixels = configuration::icone_fenetre();
    if (pixels.size() != 32 * 32 * 4) {
        return nullptr;
    }
    GBytes* octets = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* image =
        gdk_pixbuf_new_from_bytes(octets, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(octets);
    return image;
}

// Écrit l'icône en PNG dans un dossier privé du dossier d'exécution de
// l'utilisateur, rangée comme un thème (hicolor/32x32/apps) ; rend ce dossier.
// Une exécution qui trouve déjà le même fichier n'écrit rien.
std::optional<IconePrivee> ecrire_icone_privee() {
    GdkPixbuf* image = image_embarquee();
    if (!image) {
        return std::nullopt;
    }
    gchar* png = nullptr;
    gsize taille = 0;
    const gboolean encodee =
        gdk_pixbuf_save_to_buffer(image, &png, &taille, "png", nullptr, nullptr);
    g_object_unref(image);
    if (!encodee) {
        return std::nullopt;
    }
    const std::string identifiant(configuration::identifiant);
    IconePrivee icone;
    gchar* theme = g_build_filename(g_get_user_runtime_dir(), identifiant.c_str(), "icones",
                                    nullptr);
    gchar* dossier = g_build_filename(theme, "hicolor", "32x32", "apps", nullptr);
    gchar* fichier = g_build_filename(dossier, (identifiant + ".png").c_str(), nullptr);
    icone.theme = theme;
    icone.fichier = fichier;
    gchar* present = nullptr;
    gsize taille_presente = 0;
    bool pret = g_file_get_contents(fichier, &present, &taille_presente, nullptr) &&
                taille_presente == taille && std::memcmp(present, png, taille) == 0;
    if (!pret && g_mkdir_with_parents(dossier, 0700) == 0) {
        // Remplacé d'un coup : qui lit le fichier le trouve entier.
        pret = g_file_set_contents_full(fichier, png, static_cast<gssize>(taille),
                                        G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
    }
    g_free(present);
    g_free(fichier);
    g_free(dossier);
    g_free(theme);
    g_free(png);
    if (!pret) {
        return std::nullopt;
    }
    return icone;
}

} // namespace

const std::optional<IconePrivee>& icone_privee() {
    static const std::optional<IconePrivee> icone = ecrire_icone_privee();
    return icone;
}

// --- Dialogues -----------------------------------------------------------------

std::future<bool> DialoguesGtk::montrer(Dialogue dialogue) {
    auto attente =
        std::make_shared<std::unique_ptr<AttenteDialogue>>(std::make_unique<AttenteDialogue>());
    auto issue = (*attente)->promesse.get_future();
    poster([dialogue = std::move(dialogue), attente]() mutable {
        const GtkMessageType type =
            dialogue.genre == GenreDialogue::avertissement ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
        GtkWidget* boite = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, type, GTK_BUTTONS_NONE,
                                                  "%s", dialogue.message.c_str());
        gtk_window_set_title(GTK_WINDOW(boite), dialogue.titre.c_str());
        if (dialogue.bouton_annuler) {
            gtk_dialog_add_button(GTK_DIALOG(boite), dialogue.bouton_annuler->c_str(),
                                  GTK_RESPONSE_CANCEL);
        }
        gtk_dialog_add_button(GTK_DIALOG(boite), dialogue.bouton_accepter.c_str(),
                              GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(boite), GTK_RESPONSE_ACCEPT);
        AttenteDialogue* brute = attente->release();
        g_object_set_data_full(G_OBJECT(boite), "ombrelis-attente", brute, [](gpointer p) {
            std::unique_ptr<AttenteDialogue>(static_cast<AttenteDialogue*>(p));
        });
        connecter(boite, "response", G_CALLBACK(sur_reponse), brute);
        gtk_window_set_keep_above(GTK_WINDOW(boite), TRUE);
        gtk_widget_show_all(boite);
        gtk_window_present(GTK_WINDOW(boite));
    });
    return issue;
}

// --- Notifications -------------------------------------------------------------

// Le nom que le bureau montre est celui du produit ; l'entrée de bureau et
// l'icône lui permettent de ranger les notifications sous l'application.
NotificationsGtk::NotificationsGtk() {
    const std::string nom(configuration::nom_produit);
    notify_init(nom.c_str());
}

NotificationsGtk::~NotificationsGtk() {
    notify_uninit();
}

void NotificationsGtk::notifier(std::string_view titre, std::string_view corps) {
    poster([t = std::string(titre), c = std::string(corps)] {
        std::string icone(configuration::identifiant);
        if (const auto& privee = icone_privee()) {
            if (gchar* uri = g_filename_to_uri(privee->fichier.c_str(), nullptr, nullptr)) {
                icone = uri;
                g_free(uri);
            }
        }
        NotifyNotification* notification =
            notify_notification_new(t.c_str(), c.c_str(), icone.c_str());
        notify_notification_set_hint_string(notification, "desktop-entry",
                                            std::string(configuration::identifiant).c_str());
        GError* erreur = nullptr;
        // Pas de démon, pas de bus : la notification est perdue, sans bruit.
        notify_notification_show(notification, &erreur);
        if (erreur) {
            g_error_free(erreur);
        }
        g_object_unref(notification);
    });
}

// --- Ouvreur -------------------------------------------------------------------

void OuvreurGtk::ouvrir(std::string_view url) {
    const std::string adresse(url);
    poster([adresse] {
        // xdg-open suit le réglage du bureau ($BROWSER compris) ; sans lui, GIO.
        // L'un et l'autre reçoivent la langue de la session, pas celle de nos vues.
        const char* argv[] = {"xdg-open", adresse.c_str(), nullptr};
        char** env = environnement_de_la_session();
        GError* erreur = nullptr;
        const gboolean lance = g_spawn_async(nullptr, const_cast<char**>(argv), env,
                                             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                                      G_SPAWN_STDOUT_TO_DEV_NULL |
                                                                      G_SPAWN_STDERR_TO_DEV_NULL),
                                             nullptr, nullptr, nullptr, &erreur);
        if (erreur) {
            g_error_free(erreur);
        }
        erreur = nullptr;
        if (!lance) {
            // GIO part de notre environnement : on n'y remet que la langue.
            GAppLaunchContext* contexte = g_app_launch_context_new();
            for (const char* nom : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
                if (const char* valeur = g_environ_getenv(env, nom)) {
                    g_app_launch_context_setenv(contexte, nom, valeur);
                } else {
                    g_app_launch_context_unsetenv(contexte, nom);
                }
            }
            if (!g_app_info_launch_default_for_uri(adresse.c_str(), contexte, &erreur) &&
                erreur) {
                g_error_free(erreur);
            }
            g_object_unref(contexte);
        }
        g_strfreev(env);
    });
}

// --- Icône de la zone de notification ---------------------------------------

struct PlateauGtk::Etat {
    std::function<void(const std::string&)> choix;
    AppIndicator* indicateur = nullptr;
    GDBusConnection* bus = nullptr;
    GtkWidget* menu = nullptr;
    std::list<std::string> ids; // adresses stables, données des signaux
    // De quoi refaire l'indicateur, et la veille de son inscription.
    std::string id, icone, theme, infobulle;
    bool inscrit = false;
    bool hote_present = false;
    int reprises = 0;
    int attentes = 0;
    guint veille_hote = 0;
    guint minuterie = 0;
};

namespace {

void construire_indicateur(PlateauGtk::Etat* etat);

// L'indicateur peut manquer son inscription pour toujours (course de la bibliothèque,
// voir creer_plateau) : tant qu'un hôte est là et qu'il ne l'a pas, on le refait, au
// plus quelques fois. Une fois inscrit, la bibliothèque suit seule les départs et
// retours de l'hôte.
constexpr int reprises_max = 5;

gboolean veiller_inscription(gpointer donnees) {
    auto* etat = static_cast<PlateauGtk::Etat*>(donnees);
    if (etat->inscrit || etat->reprises >= reprises_max) {
        etat->minuterie = 0;
        return G_SOURCE_REMOVE;
    }
    // Deux veilles de suite sans inscription, un hôte présent : une inscription en cours
    // a eu le temps d'aboutir, celle-ci ne viendra plus.
    if (!etat->hote_present || ++etat->attentes < 2) {
        return G_SOURCE_CONTINUE;
    }
    etat->attentes = 0;
    ++etat->reprises;
    g_object_unref(etat->indicateur);
    etat->indicateur = nullptr;
    construire_indicateur(etat);
    return G_SOURCE_CONTINUE;
}

void construire_indicateur(PlateauGtk::Etat* etat) {
    etat->indicateur = app_indicator_new_with_path(
        etat->id.c_str(), etat->icone.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
        etat->theme.empty() ? nullptr : etat->theme.c_str());
    if (!etat->indicateur) {
        return;
    }
    g_signal_connect_data(etat->indicateur, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                          G_CALLBACK(+[](AppIndicator*, gboolean connecte, gpointer donnees) {
                              static_cast<PlateauGtk::Etat*>(donnees)->inscrit = connecte != FALSE;
                          }),
                          etat, nullptr, GConnectFlags{});
    // La bibliothèque n'a pas de propriété ToolTip : le titre et la description
    // de l'icône sont ce que les bureaux montrent au survol.
    app_indicator_set_icon_full(etat->indicateur, etat->icone.c_str(), etat->infobulle.c_str());
    app_indicator_set_title(etat->indicateur, etat->infobulle.c_str());
    app_indicator_set_menu(etat->indicateur, GTK_MENU(etat->menu));
    app_indicator_set_status(etat->indicateur, APP_INDICATOR_STATUS_ACTIVE);
}

} // namespace

PlateauGtk::PlateauGtk(std::function<void(const std::string&)> choix)
    : etat_(std::make_unique<Etat>()) {
    etat_->choix = std::move(choix);
}

PlateauGtk::~PlateauGtk() {
    if (etat_->minuterie) {
        g_source_remove(etat_->minuterie);
    }
    if (etat_->veille_hote) {
        g_bus_unwatch_name(etat_->veille_hote);
    }
    if (etat_->indicateur) {
        g_object_unref(etat_->indicateur);
    }
    if (etat_->menu) {
        g_object_unref(etat_->menu);
    }
    if (etat_->bus) {
        g_object_unref(etat_->bus);
    }
}

std::expected<void, std::string> PlateauGtk::creer_plateau(DescriptionPlateau description) {
    if (etat_->indicateur) {
        return std::unexpected("L'icône de notification existe déjà.");
    }
    Etat* etat = etat_.get();
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entree : description.menu) {
        if (entree.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* article = gtk_menu_item_new_with_label(entree.libelle.c_str());
        etat->ids.push_back(entree.id);
        g_object_set_data(G_OBJECT(article), "ombrelis-id", &etat->ids.back());
        g_signal_connect_data(
            article, "activate", G_CALLBACK(+[](GtkMenuItem* choisi, gpointer donnees) {
                auto* e = static_cast<Etat*>(donnees);
                auto* id =
                    static_cast<std::string*>(g_object_get_data(G_OBJECT(choisi), "ombrelis-id"));
                if (id && e->choix) {
                    e->choix(*id);
                }
            }),
            etat, nullptr, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), article);
    }
    gtk_widget_show_all(menu);
    const std::string icone(configuration::identifiant);
    const std::string id = std::string(configuration::identifiant) + "." + description.id;
    // L'indicateur veille le nom de l'hôte avant de demander le bus de session, les deux
    // sans attendre : si la veille répond d'abord, il crée son mandataire sur une connexion
    // encore nulle et l'icône ne s'inscrit jamais. Le bus déjà ouvert, sa demande aboutit
    // presque toujours avant la réponse de la veille ; pour le reste, l'indicateur qui ne
    // s'est pas inscrit alors qu'un hôte est là est refait (veiller_inscription).
    etat->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Le nom d'icône suffit à une application installée ; le thème privé sert
    // les autres, et l'icône reste la nôtre même sans installation.
    const auto& privee = icone_privee();
    if (privee) {
        // Sans hôte de notification, l'indicateur se replie sur une GtkStatusIcon et
        // cherche le dossier de thème dans le chemin du thème d'icônes par défaut :
        // s'il n'y est pas, sa boucle lit au-delà de la fin du tableau (plantage vu
        // sous AddressSanitizer). Le dossier y est donc déjà, et la boucle s'arrête.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), privee->theme.c_str());
    }
    // Le menu est à nous : il survit à un indicateur refait.
    etat->menu = GTK_WIDGET(g_object_ref_sink(menu));
    etat->id = id;
    etat->icone = icone;
    etat->theme = privee ? privee->theme : std::string();
    etat->infobulle = description.infobulle;
    construire_indicateur(etat);
    if (!etat->indicateur) {
        return std::unexpected("Impossible de créer l'icône de notification.");
    }
    if (etat->bus) {
        etat->veille_hote = g_bus_watch_name_on_connection(
            etat->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer donnees) {
                static_cast<Etat*>(donnees)->hote_present = true;
            },
            +[](GDBusConnection*, const gchar*, gpointer donnees) {
                static_cast<Etat*>(donnees)->hote_present = false;
            },
            etat, nullptr);
        etat->minuterie = g_timeout_add_seconds(2, veiller_inscription, etat);
    }
    return {};
}

// --- Icône des fenêtres ----------------------------------------------------------

void installer_icone_par_defaut() {
    if (GdkPixbuf* image = image_embarquee()) {
        gtk_window_set_default_icon(image);
        g_object_unref(image);
    }
}

} // namespace coquille::gtk
