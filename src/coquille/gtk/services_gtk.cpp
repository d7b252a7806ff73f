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

void copier_commande(GtkButton* bouton, gpointer etiquette) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                           gtk_label_get_text(GTK_LABEL(etiquette)), -1);
    gtk_button_set_label(bouton, "Commande copiée");
}

// La commande sous le message : une ligne à chasse fixe jamais coupée, sélectionnable,
// et un bouton qui la copie dans le presse-papiers sans fermer le dialogue.
void ajouter_commande(GtkWidget* boite, const std::string& commande) {
    GtkWidget* etiquette = gtk_label_new(commande.c_str());
    gtk_label_set_selectable(GTK_LABEL(etiquette), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(etiquette), FALSE);
    gtk_label_set_xalign(GTK_LABEL(etiquette), 0);
    PangoAttrList* attributs = pango_attr_list_new();
    pango_attr_list_insert(attributs, pango_attr_family_new("monospace"));
    gtk_label_set_attributes(GTK_LABEL(etiquette), attributs);
    pango_attr_list_unref(attributs);
    GtkWidget* bouton = gtk_button_new_with_label("Copier la commande");
    gtk_widget_set_halign(bouton, GTK_ALIGN_START);
    connecter(bouton, "clicked", G_CALLBACK(copier_commande), etiquette);
    GtkWidget* zone = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(boite));
    gtk_box_pack_start(GTK_BOX(zone), etiquette, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(zone), bouton, FALSE, FALSE, 0);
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
        if (dialogue.commande) {
            ajouter_commande(boite, *dialogue.commande);
        }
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
    // Ce que l'indicateur a reçu, et la veille de son inscription.
    std::string id, icone, theme, infobulle;
    bool inscrit = false;
    bool hote_present = false;
    bool reprise_en_cours = false;
    int reprises = 0;
    int attentes = 0;
    guint veille_hote = 0;
    guint minuterie = 0;
    GCancellable* annulation = nullptr; // appels au bus encore en vol à la destruction
};

namespace {

// L'indicateur peut manquer son inscription pour toujours (course de la bibliothèque,
// voir creer_plateau) : son objet est exporté sur le bus, mais il n'a jamais demandé au
// gardien de l'inscrire. Tant qu'un hôte est là et qu'elle manque, on fait la demande à
// sa place, pour l'objet qu'il exporte. Le refaire ne servirait à rien : l'ancien,
// encore retenu par la bibliothèque, garde le chemin et le nouveau ne peut s'exporter.
// Une fois inscrit, la bibliothèque suit seule les départs et retours de l'hôte.
constexpr int reprises_max = 5;

// Le chemin où la bibliothèque exporte l'icône : son préfixe, puis l'identifiant dont
// tout caractère hors [A-Za-z0-9] devient « _ ». Il est vérifié avant de s'en servir.
std::string chemin_indicateur(const std::string& id) {
    std::string chemin = "/org/ayatana/NotificationItem/";
    for (const char c : id) {
        const bool garde = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        chemin += garde ? c : '_';
    }
    return chemin;
}

bool annule(GError* erreur) {
    return erreur != nullptr && g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

void inscription_demandee(GObject* bus, GAsyncResult* resultat, gpointer donnees) {
    GError* erreur = nullptr;
    GVariant* reponse = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), resultat, &erreur);
    if (annule(erreur)) {
        g_error_free(erreur); // l'état n'existe plus
        return;
    }
    auto* etat = static_cast<PlateauGtk::Etat*>(donnees);
    etat->reprise_en_cours = false;
    if (reponse) {
        etat->inscrit = true;
        g_variant_unref(reponse);
    }
    g_clear_error(&erreur);
}

void objet_verifie(GObject* bus, GAsyncResult* resultat, gpointer donnees) {
    GError* erreur = nullptr;
    GVariant* reponse = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), resultat, &erreur);
    if (annule(erreur)) {
        g_error_free(erreur);
        return;
    }
    g_clear_error(&erreur);
    auto* etat = static_cast<PlateauGtk::Etat*>(donnees);
    bool notre_objet = false;
    if (reponse) {
        GVariant* valeur = nullptr;
        g_variant_get(reponse, "(v)", &valeur);
        notre_objet = g_variant_is_of_type(valeur, G_VARIANT_TYPE_STRING) &&
                      etat->id == g_variant_get_string(valeur, nullptr);
        g_variant_unref(valeur);
        g_variant_unref(reponse);
    }
    if (!notre_objet) {
        etat->reprise_en_cours = false; // la veille suivante réessaie
        return;
    }
    const std::string chemin = chemin_indicateur(etat->id);
    g_dbus_connection_call(etat->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", chemin.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           5000, etat->annulation, inscription_demandee, etat);
}

gboolean veiller_inscription(gpointer donnees) {
    auto* etat = static_cast<PlateauGtk::Etat*>(donnees);
    if (etat->inscrit || etat->reprises >= reprises_max) {
        etat->minuterie = 0;
        return G_SOURCE_REMOVE;
    }
    // Deux veilles de suite sans inscription, un hôte présent : une inscription en cours
    // a eu le temps d'aboutir, celle-ci ne viendra plus.
    if (!etat->hote_present || etat->reprise_en_cours || ++etat->attentes < 2) {
        return G_SOURCE_CONTINUE;
    }
    etat->attentes = 0;
    ++etat->reprises;
    etat->reprise_en_cours = true;
    // L'objet est-il exporté, et par nous ? Appel à notre propre nom, donc sans attendre :
    // c'est ce fil qui y répond.
    const std::string chemin = chemin_indicateur(etat->id);
    g_dbus_connection_call(etat->bus, g_dbus_connection_get_unique_name(etat->bus), chemin.c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, etat->annulation,
                           objet_verifie, etat);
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
    if (etat_->annulation) {
        g_cancellable_cancel(etat_->annulation);
        g_object_unref(etat_->annulation);
    }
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
    // presque toujours avant la réponse de la veille ; pour le reste, l'inscription qui
    // manque alors qu'un hôte est là est demandée à sa place (veiller_inscription).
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
        etat->annulation = g_cancellable_new();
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
