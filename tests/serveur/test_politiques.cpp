// Les modèles de stratégie de groupe (outils/windows/politiques) : bien formés, et
// décrivant exactement la clé et les valeurs que lit le poste.

#include "serveur/reglages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

const std::string dossier = std::string(OMBRELIS_RACINE) + "/outils/windows/politiques/";
constexpr const char* espace = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions";

struct Liberer {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Document = std::unique_ptr<xmlDoc, Liberer>;

// Bien formé, sans accès réseau ni entité externe.
Document lire(const std::string& chemin) {
    return Document(xmlReadFile(chemin.c_str(), "utf-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS));
}

std::string nom(const xmlNode* n) {
    return reinterpret_cast<const char*>(n->name);
}

std::optional<std::string> attribut(const xmlNode* n, const char* cle) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(cle));
    if (v == nullptr) {
        return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

std::string contenu(const xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s(v ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
    return s;
}

// Tous les éléments de ce nom sous `racine`, à toute profondeur.
void chercher(const xmlNode* racine, const std::string& quoi, std::vector<const xmlNode*>& sortie) {
    for (const xmlNode* n = racine; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (nom(n) == quoi) {
            sortie.push_back(n);
        }
        chercher(n->children, quoi, sortie);
    }
}
std::vector<const xmlNode*> tous(const xmlDoc* d, const std::string& quoi) {
    std::vector<const xmlNode*> sortie;
    chercher(xmlDocGetRootElement(d), quoi, sortie);
    return sortie;
}

bool dans_espace(const xmlDoc* d) {
    const xmlNode* r = xmlDocGetRootElement(d);
    return r->ns != nullptr && std::string(reinterpret_cast<const char*>(r->ns->href)) == espace;
}

TEST(ModelesPolitiques, CleEtValeursLuesParLePoste) {
    const auto admx = lire(dossier + "planivo.admx");
    ASSERT_TRUE(admx) << "planivo.admx n'est pas du XML bien formé";
    EXPECT_EQ(nom(xmlDocGetRootElement(admx.get())), "policyDefinitions");
    EXPECT_TRUE(dans_espace(admx.get()));

    std::map<std::string, std::string> genres; // valeur → "texte" ou "dword"
    for (const xmlNode* p : tous(admx.get(), "policy")) {
        EXPECT_EQ(attribut(p, "class"), "Machine");
        EXPECT_EQ(attribut(p, "key"), std::string(serveur::cle_politique));
        std::vector<const xmlNode*> textes;
        chercher(p->children, "text", textes);
        if (auto valeur = attribut(p, "valueName")) {
            // Activée = 1, désactivée = 0, en REG_DWORD.
            std::vector<const xmlNode*> actif, inactif;
            chercher(p->children, "enabledValue", actif);
            chercher(p->children, "disabledValue", inactif);
            ASSERT_EQ(actif.size(), 1u);
            ASSERT_EQ(inactif.size(), 1u);
            const xmlNode* a = xmlFirstElementChild(const_cast<xmlNode*>(actif[0]));
            const xmlNode* i = xmlFirstElementChild(const_cast<xmlNode*>(inactif[0]));
            ASSERT_TRUE(a && i);
            EXPECT_EQ(nom(a), "decimal");
            EXPECT_EQ(attribut(a, "value"), "1");
            EXPECT_EQ(nom(i), "decimal");
            EXPECT_EQ(attribut(i, "value"), "0");
            EXPECT_TRUE(textes.empty());
            genres[*valeur] = "dword";
        } else {
            ASSERT_EQ(textes.size(), 1u);
            EXPECT_EQ(attribut(textes[0], "expandable").value_or("false"), "false");
            EXPECT_EQ(attribut(textes[0], "key").value_or(std::string(serveur::cle_politique)),
                      std::string(serveur::cle_politique));
            genres[attribut(textes[0], "valueName").value_or("")] = "texte";
        }
    }
    const std::map<std::string, std::string> attendus{
        {std::string(serveur::valeur_serveur), "texte"},
        {std::string(serveur::valeur_verrouiller), "dword"},
        {std::string(serveur::valeur_mises_a_jour), "dword"},
    };
    EXPECT_EQ(genres, attendus);
}

TEST(ModelesPolitiques, TextesDansLesDeuxLangues) {
    const auto admx = lire(dossier + "planivo.admx");
    ASSERT_TRUE(admx);
    // Tout $(string.X) et $(presentation.X) de l'ADMX, et les textBox attendues.
    std::set<std::string> chaines, presentations;
    std::set<std::string> elements_texte;
    // « $(string.X) » ou « $(presentation.X) » : le genre et le nom.
    const auto reference =
        [](const std::string& v) -> std::optional<std::pair<std::string, std::string>> {
        if (!v.starts_with("$(") || !v.ends_with(")")) {
            return std::nullopt;
        }
        const auto dedans = v.substr(2, v.size() - 3);
        const auto point = dedans.find('.');
        if (point == std::string::npos) {
            return std::nullopt;
        }
        return std::pair{dedans.substr(0, point), dedans.substr(point + 1)};
    };
    std::vector<const xmlNode*> noeuds;
    chercher(xmlDocGetRootElement(admx.get()), "policy", noeuds);
    chercher(xmlDocGetRootElement(admx.get()), "category", noeuds);
    chercher(xmlDocGetRootElement(admx.get()), "definition", noeuds);
    for (const xmlNode* n : noeuds) {
        for (const char* a : {"displayName", "explainText", "presentation"}) {
            const auto v = attribut(n, a);
            if (const auto r = v ? reference(*v) : std::nullopt) {
                ASSERT_TRUE(r->first == "string" || r->first == "presentation") << *v;
                (r->first == "string" ? chaines : presentations).insert(r->second);
            }
        }
    }
    for (const xmlNode* t : tous(admx.get(), "text")) {
        elements_texte.insert(attribut(t, "id").value_or(""));
    }
    EXPECT_FALSE(chaines.empty());

    for (const char* langue : {"fr-FR", "en-US"}) {
        SCOPED_TRACE(langue);
        const auto adml = lire(dossier + langue + "/planivo.adml");
        ASSERT_TRUE(adml) << "planivo.adml n'est pas du XML bien formé";
        EXPECT_EQ(nom(xmlDocGetRootElement(adml.get())), "policyDefinitionResources");
        EXPECT_TRUE(dans_espace(adml.get()));
        std::set<std::string> ids;
        for (const xmlNode* s : tous(adml.get(), "string")) {
            EXPECT_TRUE(ids.insert(attribut(s, "id").value_or("")).second);
            EXPECT_FALSE(contenu(s).empty());
        }
        EXPECT_EQ(ids, chaines);
        std::set<std::string> ids_presentation, boites;
        for (const xmlNode* p : tous(adml.get(), "presentation")) {
            ids_presentation.insert(attribut(p, "id").value_or(""));
        }
        for (const xmlNode* b : tous(adml.get(), "textBox")) {
            boites.insert(attribut(b, "refId").value_or(""));
        }
        EXPECT_EQ(ids_presentation, presentations);
        EXPECT_EQ(boites, elements_texte);
    }
}

} // namespace
