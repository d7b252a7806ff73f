#include "services_gtk.hpp"

#include "configuration/configuration.hpp"
#include "fil_interface.hpp"
#include "langue.hpp"
#include "systeme/fichiers.hpp"

#include <filesystem>
#include <initializer_list>
#include <libnotify/notify.h>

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

// Écrit l'icône en PNG dans un dossier privé du dossier d'exécution de l'utilisateur.
// Une exécution qui trouve déjà le même fichier n'écrit rien ; ce qui est là n'est relu
// que s'il est un fichier ordinaire d'au plus la taille attendue, ouvert sans attendre :
// un tube, un lien vers un périphérique ou un fichier démesuré est remplacé, jamais lu.
std::optional<std::string> ecrire_icone_privee() {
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
    const std::string_view voulu(png, taille);
    const std::filesystem::path dossier =
        std::filesystem::path(g_get_user_runtime_dir()) / std::string(configuration::identifiant);
    const std::filesystem::path fichier = dossier / "icone.png";
    const auto present = systeme::lire_fichier(fichier, voulu.size());
    bool pret = present && *present == voulu;
    if (!pret && g_mkdir_with_parents(dossier.c_str(), 0700) == 0) {
        // Remplacé d'un coup : qui lit le fichier le trouve entier.
        pret = systeme::remplacer_fichier(fichier, voulu).has_value();
    }
    g_free(png);
    if (!pret) {
        return std::nullopt;
    }
    return fichier.string();
}

} // namespace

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

const std::optional<std::string>& icone_privee() {
    static const std::optional<std::string> icone = ecrire_icone_privee();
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
            if (gchar* uri = g_filename_to_uri(privee->c_str(), nullptr, nullptr)) {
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
            if (!g_app_info_launch_default_for_uri(adresse.c_str(), contexte, &erreur) && erreur) {
                g_error_free(erreur);
            }
            g_object_unref(contexte);
        }
        g_strfreev(env);
    });
}

// --- Icône des fenêtres ----------------------------------------------------------

void installer_icone_par_defaut() {
    if (GdkPixbuf* image = image_embarquee()) {
        gtk_window_set_default_icon(image);
        g_object_unref(image);
    }
}

} // namespace coquille::gtk
