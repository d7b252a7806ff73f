#include "plateau_sni.hpp"

#include "configuration/configuration.hpp"
#include "services_gtk.hpp"

#include <algorithm>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>
#include <vector>

namespace coquille::gtk {

namespace {

constexpr const char* interface_item = "org.kde.StatusNotifierItem";
constexpr const char* nom_gardien = "org.kde.StatusNotifierWatcher";
constexpr const char* chemin_item = "/StatusNotifierItem";
constexpr const char* chemin_menu = "/MenuBar";
// Un gardien qui refuse l'inscription est relancé, de plus en plus rarement.
constexpr guint relance_min_s = 1;
constexpr guint relance_max_s = 30;

// L'interface telle que les hôtes la lisent. Activate, SecondaryActivate et ContextMenu
// répondent par une erreur : l'icône n'a pas d'action propre, et un hôte qui les tente
// quand même montre alors le menu (ItemIsMenu le lui dit déjà).
constexpr const char* description_item = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

bool annule(const GError* erreur) {
    return erreur != nullptr && g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// L'icône embarquée pour IconPixmap : ARGB32 dans l'ordre du réseau (A, R, G, B par
// pixel), depuis le RGBA embarqué ; un tableau vide si elle manque.
GVariant* pixmap_embarquee() {
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    const std::string_view rgba = configuration::icone_fenetre();
    if (rgba.size() == 32 * 32 * 4) {
        std::string argb(rgba.size(), '\0');
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            argb[i] = rgba[i + 3];
            argb[i + 1] = rgba[i];
            argb[i + 2] = rgba[i + 1];
            argb[i + 3] = rgba[i + 2];
        }
        g_variant_builder_add(
            &images, "(ii@ay)", 32, 32,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_ref_sink(g_variant_builder_end(&images));
}

// Un libellé de dbusmenu lit « _ » comme marque de raccourci : le nôtre n'en a pas.
std::string libelle_sans_raccourci(const std::string& libelle) {
    std::string sortie;
    for (const char c : libelle) {
        sortie += c;
        if (c == '_') {
            sortie += '_';
        }
    }
    return sortie;
}

} // namespace

struct PlateauGtk::Etat {
    std::function<void(const std::string&)> choix;
    bool cree = false;
    std::vector<EntreeMenu> menu; // figé après la création : ses ids sont les données des entrées
    // Ce que l'objet exporte.
    std::string id, titre, nom_icone;
    GVariant* image = nullptr;
    DbusmenuServer* serveur_menu = nullptr;
    DbusmenuMenuitem* racine = nullptr;
    // Le bus, l'objet, le nom qu'on inscrit, la veille du gardien.
    GCancellable* annulation = nullptr; // la demande du bus
    GDBusConnection* bus = nullptr;
    guint objet = 0;
    guint propriete_nom = 0;
    std::string service;
    guint veille = 0;
    std::string gardien;                 // propriétaire actuel du nom du gardien, ou vide
    GCancellable* inscription = nullptr; // la demande en vol auprès de ce gardien
    guint relance = 0;
    guint delai_s = relance_min_s;
    // Le repli sans gardien.
    GtkStatusIcon* repli = nullptr;
    GtkWidget* menu_repli = nullptr;
};

namespace {

using Etat = PlateauGtk::Etat;

// Chaque entrée choisie, d'un menu ou de l'autre, arrive ici sur le fil d'interface.
void choisir(GObject* entree, Etat* etat) {
    auto* id = static_cast<const std::string*>(g_object_get_data(entree, "ombrelis-id"));
    if (id && etat->choix) {
        etat->choix(*id);
    }
}

// --- Le repli : une GtkStatusIcon, pour une zone de notification XEmbed seule -------

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void ouvrir_menu_repli(Etat* etat) {
    gtk_menu_popup_at_pointer(GTK_MENU(etat->menu_repli), nullptr);
}

void montrer_repli(Etat* etat) {
    if (etat->repli) {
        gtk_status_icon_set_visible(etat->repli, TRUE);
        return;
    }
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entree : etat->menu) {
        if (entree.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* article = gtk_menu_item_new_with_label(entree.libelle.c_str());
        g_object_set_data(G_OBJECT(article), "ombrelis-id", const_cast<std::string*>(&entree.id));
        g_signal_connect_data(article, "activate", G_CALLBACK(+[](GtkMenuItem* choisi, gpointer e) {
                                  choisir(G_OBJECT(choisi), static_cast<Etat*>(e));
                              }),
                              etat, nullptr, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), article);
    }
    gtk_widget_show_all(menu);
    etat->menu_repli = GTK_WIDGET(g_object_ref_sink(menu));
    GdkPixbuf* image = image_embarquee();
    etat->repli = image ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new();
    if (image) {
        g_object_unref(image);
    }
    gtk_status_icon_set_name(etat->repli, std::string(configuration::identifiant).c_str());
    gtk_status_icon_set_title(etat->repli, etat->titre.c_str());
    gtk_status_icon_set_tooltip_text(etat->repli, etat->titre.c_str());
    // Un clic de l'un ou l'autre bouton ouvre le menu.
    g_signal_connect_data(etat->repli, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer e) {
                              ouvrir_menu_repli(static_cast<Etat*>(e));
                          }),
                          etat, nullptr, GConnectFlags{});
    g_signal_connect_data(etat->repli, "popup-menu",
                          G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer e) {
                              ouvrir_menu_repli(static_cast<Etat*>(e));
                          }),
                          etat, nullptr, GConnectFlags{});
}

void cacher_repli(Etat* etat) {
    if (etat->repli) {
        gtk_status_icon_set_visible(etat->repli, FALSE);
    }
}

G_GNUC_END_IGNORE_DEPRECATIONS

// --- L'objet StatusNotifierItem ----------------------------------------------------

GVariant* lire_propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* nom, GError**, gpointer donnees) {
    auto* etat = static_cast<Etat*>(donnees);
    const std::string_view n(nom);
    const auto vide = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (n == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (n == "Id") {
        return g_variant_new_string(etat->id.c_str());
    }
    if (n == "Title") {
        return g_variant_new_string(etat->titre.c_str());
    }
    if (n == "Status") {
        return g_variant_new_string("Active");
    }
    if (n == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (n == "IconName") {
        return g_variant_new_string(etat->nom_icone.c_str());
    }
    if (n == "IconPixmap") {
        return g_variant_ref(etat->image);
    }
    if (n == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", vide(), etat->titre.c_str(), "");
    }
    if (n == "ItemIsMenu") {
        return g_variant_new_boolean(TRUE);
    }
    if (n == "Menu") {
        return g_variant_new_object_path(chemin_menu);
    }
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") {
        return vide();
    }
    // OverlayIconName, AttentionIconName, AttentionMovieName : aucun.
    return g_variant_new_string("");
}

void appel_methode(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                   GVariant*, GDBusMethodInvocation* appel, gpointer) {
    if (g_strcmp0(methode, "Scroll") == 0) {
        g_dbus_method_invocation_return_value(appel, nullptr);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(appel, "org.freedesktop.DBus.Error.NotSupported",
                                               "L'icône n'a pas d'action : elle ouvre son menu.");
}

GDBusInterfaceInfo* interface_decrite() {
    // Lue une fois ; vit jusqu'à la fin du processus.
    static GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(description_item, nullptr);
    return noeud ? g_dbus_node_info_lookup_interface(noeud, interface_item) : nullptr;
}

// --- L'inscription auprès du gardien -------------------------------------------------

void demander_inscription(Etat* etat);

gboolean relancer(gpointer donnees) {
    auto* etat = static_cast<Etat*>(donnees);
    etat->relance = 0;
    demander_inscription(etat);
    return G_SOURCE_REMOVE;
}

void inscription_repondue(GObject* bus, GAsyncResult* resultat, gpointer donnees) {
    GError* erreur = nullptr;
    GVariant* reponse = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), resultat, &erreur);
    if (annule(erreur)) {
        g_error_free(erreur); // gardien parti, ou plateau détruit : l'état n'est plus à nous
        return;
    }
    auto* etat = static_cast<Etat*>(donnees);
    g_clear_object(&etat->inscription);
    if (reponse) {
        g_variant_unref(reponse);
        etat->delai_s = relance_min_s;
        cacher_repli(etat);
        return;
    }
    g_clear_error(&erreur);
    // Un gardien qui a un raté : on redemande au même, plus tard.
    etat->relance = g_timeout_add_seconds(etat->delai_s, relancer, etat);
    etat->delai_s = std::min(etat->delai_s * 2, relance_max_s);
}

// Au gardien actuel (par son nom unique : une réponse ne vient jamais d'un autre).
void demander_inscription(Etat* etat) {
    if (etat->gardien.empty() || etat->service.empty() || etat->inscription || etat->relance) {
        return;
    }
    etat->inscription = g_cancellable_new();
    g_dbus_connection_call(
        etat->bus, etat->gardien.c_str(), "/StatusNotifierWatcher", nom_gardien,
        "RegisterStatusNotifierItem", g_variant_new("(s)", etat->service.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, etat->inscription, inscription_repondue, etat);
}

void oublier_gardien(Etat* etat) {
    if (etat->inscription) {
        g_cancellable_cancel(etat->inscription);
        g_clear_object(&etat->inscription);
    }
    if (etat->relance) {
        g_source_remove(etat->relance);
        etat->relance = 0;
    }
    etat->delai_s = relance_min_s;
    etat->gardien.clear();
}

void gardien_apparu(GDBusConnection*, const gchar*, const gchar* proprietaire, gpointer donnees) {
    auto* etat = static_cast<Etat*>(donnees);
    oublier_gardien(etat);
    etat->gardien = proprietaire;
    demander_inscription(etat);
}

void gardien_disparu(GDBusConnection*, const gchar*, gpointer donnees) {
    auto* etat = static_cast<Etat*>(donnees);
    oublier_gardien(etat);
    montrer_repli(etat);
}

// Le nom inscrit : org.kde.StatusNotifierItem-<pid>-1 quand on l'obtient, sinon notre
// nom unique (le gardien y trouve l'objet au même chemin).
void nom_obtenu(GDBusConnection* bus, const gchar* nom, gpointer donnees) {
    auto* etat = static_cast<Etat*>(donnees);
    const bool premier = etat->service.empty();
    const gchar* unique = g_dbus_connection_get_unique_name(bus);
    if (!nom && !unique) {
        return; // bus fermé
    }
    etat->service = nom ? nom : unique;
    if (premier) {
        etat->veille =
            g_bus_watch_name_on_connection(bus, nom_gardien, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           gardien_apparu, gardien_disparu, etat, nullptr);
    } else if (!etat->gardien.empty()) {
        // Le nom a changé : le gardien doit connaître le nouveau.
        const std::string gardien = etat->gardien;
        gardien_apparu(bus, nom_gardien, gardien.c_str(), etat);
    }
}

void bus_obtenu(GObject*, GAsyncResult* resultat, gpointer donnees) {
    GError* erreur = nullptr;
    GDBusConnection* bus = g_bus_get_finish(resultat, &erreur);
    if (annule(erreur)) {
        g_error_free(erreur);
        return;
    }
    g_clear_error(&erreur);
    auto* etat = static_cast<Etat*>(donnees);
    g_clear_object(&etat->annulation);
    GDBusInterfaceInfo* interface = interface_decrite();
    if (bus && interface) {
        static const GDBusInterfaceVTable table = {appel_methode, lire_propriete, nullptr, {}};
        etat->objet = g_dbus_connection_register_object(bus, chemin_item, interface, &table, etat,
                                                        nullptr, nullptr);
    }
    if (!etat->objet) {
        // Pas de bus de session : le repli seul.
        if (bus) {
            g_object_unref(bus);
        }
        montrer_repli(etat);
        return;
    }
    etat->bus = bus;
    const std::string nom = std::string(interface_item) + "-" + std::to_string(getpid()) + "-1";
    etat->propriete_nom = g_bus_own_name_on_connection(
        bus, nom.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection* b, const gchar* n, gpointer e) {
            nom_obtenu(b, n, static_cast<Etat*>(e));
        },
        +[](GDBusConnection* b, const gchar*, gpointer e) {
            nom_obtenu(b, nullptr, static_cast<Etat*>(e));
        },
        etat, nullptr);
}

} // namespace

PlateauGtk::PlateauGtk(std::function<void(const std::string&)> choix)
    : etat_(std::make_unique<Etat>()) {
    etat_->choix = std::move(choix);
}

PlateauGtk::~PlateauGtk() {
    Etat* etat = etat_.get();
    if (etat->annulation) {
        g_cancellable_cancel(etat->annulation);
        g_object_unref(etat->annulation);
    }
    oublier_gardien(etat);
    if (etat->veille) {
        g_bus_unwatch_name(etat->veille);
    }
    if (etat->propriete_nom) {
        g_bus_unown_name(etat->propriete_nom);
    }
    if (etat->objet) {
        g_dbus_connection_unregister_object(etat->bus, etat->objet);
    }
    if (etat->bus) {
        g_object_unref(etat->bus);
    }
    if (etat->serveur_menu) {
        g_object_unref(etat->serveur_menu);
    }
    if (etat->racine) {
        g_object_unref(etat->racine);
    }
    if (etat->repli) {
        g_object_unref(etat->repli);
    }
    if (etat->menu_repli) {
        gtk_widget_destroy(etat->menu_repli);
        g_object_unref(etat->menu_repli);
    }
    if (etat->image) {
        g_variant_unref(etat->image);
    }
}

std::expected<void, std::string> PlateauGtk::creer_plateau(DescriptionPlateau description) {
    Etat* etat = etat_.get();
    if (etat->cree) {
        return std::unexpected("L'icône de notification existe déjà.");
    }
    etat->cree = true;
    const std::string identifiant(configuration::identifiant);
    // L'identifiant de l'application en tête : unique entre applications et stable d'une
    // session à l'autre, ce que les hôtes retiennent par icône (cachée, montrée).
    etat->id = identifiant + "." + description.id;
    etat->titre = description.infobulle;
    etat->menu = std::move(description.menu);
    etat->image = pixmap_embarquee();
    // Le nom d'icône seulement si le thème du système l'a (application installée) : un
    // hôte le préfère à l'image, et un nom introuvable lui ferait montrer une icône vide.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), identifiant.c_str())) {
        etat->nom_icone = identifiant;
    }

    // Le menu, servi avant que l'objet ne s'inscrive : son serveur prend le bus de session
    // le premier, et il est exporté quand un hôte vient le lire.
    etat->racine = dbusmenu_menuitem_new();
    for (const auto& entree : etat->menu) {
        DbusmenuMenuitem* article = dbusmenu_menuitem_new();
        if (entree.id.empty()) {
            dbusmenu_menuitem_property_set(article, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(article, DBUSMENU_MENUITEM_PROP_LABEL,
                                           libelle_sans_raccourci(entree.libelle).c_str());
            g_object_set_data(G_OBJECT(article), "ombrelis-id",
                              const_cast<std::string*>(&entree.id));
            g_signal_connect_data(article, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                  G_CALLBACK(+[](DbusmenuMenuitem* choisi, guint, gpointer e) {
                                      choisir(G_OBJECT(choisi), static_cast<Etat*>(e));
                                  }),
                                  etat, nullptr, GConnectFlags{});
        }
        dbusmenu_menuitem_child_append(etat->racine, article);
        g_object_unref(article);
    }
    etat->serveur_menu = dbusmenu_server_new(chemin_menu);
    dbusmenu_server_set_root(etat->serveur_menu, etat->racine);

    // Tout le reste suit le bus, sans attendre : l'objet exporté, le nom pris, la veille du
    // gardien, et une inscription à chaque gardien qui apparaît.
    etat->annulation = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, etat->annulation, bus_obtenu, etat);
    return {};
}

} // namespace coquille::gtk
