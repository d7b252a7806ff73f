// Les textes de GTK et de WebKit en français quelle que soit la langue de la
// session : le vrai départ (franciser puis GTK) dans un processus à part par
// session, et un processus qu'il lance, comme le processus web de WebKit ; les
// programmes de l'utilisateur, eux, reçoivent la langue de la session.

#include <glib.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Session {
    const char* nom;
    std::vector<std::string> variables;
};

std::string lancer(const Session& session) {
    // Un environnement neuf : seulement la session décrite, sans affichage.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    env.insert(env.end(), session.variables.begin(), session.variables.end());
    std::vector<gchar*> envp;
    for (auto& v : env) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    const gchar* commande[] = {OMBRELIS_LANGUE_ENFANT, nullptr};
    gchar* sortie = nullptr;
    gint statut = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(commande), envp.data(), G_SPAWN_DEFAULT, nullptr,
                      nullptr, &sortie, nullptr, &statut, nullptr)) {
        return "(lancement impossible)";
    }
    std::string texte = sortie ? sortie : "";
    g_free(sortie);
    return statut == 0 ? texte : "(statut " + std::to_string(statut) + ") " + texte;
}

TEST(Langue, TextesDeLaBoiteAOutilsEnFrancais) {
    const std::vector<Session> sessions = {
        {"C partout", {"LC_ALL=C"}},
        {"POSIX par LANG", {"LANG=POSIX"}},
        {"C.UTF-8", {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}},
        {"anglais absent du système", {"LANG=en_US.UTF-8"}},
        {"LC_ALL d'une locale absente", {"LC_ALL=en_GB.UTF-8"}},
        {"messages en C seulement", {"LANG=C.UTF-8", "LC_MESSAGES=C"}},
        {"allemand demandé par LANGUAGE", {"LANG=C.UTF-8", "LANGUAGE=de:en"}},
        {"aucune variable", {}},
    };
    for (const Session& s : sessions) {
        // Les programmes de l'utilisateur (navigateur par l'ouvreur) gardent la langue
        // de la session, variable par variable.
        std::string attendu = "Imprimer\nRemplir ce champ\n";
        for (const std::string nom : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
            std::string valeur = "(absente)";
            for (const std::string& v : s.variables) {
                if (v.starts_with(nom + "=")) {
                    valeur = v.substr(nom.size() + 1);
                }
            }
            attendu += nom + "=" + valeur + "\n";
        }
        EXPECT_EQ(lancer(s), attendu) << s.nom;
    }
}

} // namespace
