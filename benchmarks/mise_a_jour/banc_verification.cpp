// Vérifie un paquet de 100 Mio, signé en pré-haché et en hérité par minisign, et met
// côte à côte, dans la même exécution et en alternance, deux processus sur le même
// fichier : le nôtre (démarrer, lire le fichier, vérifier) et « minisign -V ». Durée de
// bout en bout de chaque processus (médiane, min–max), mémoire maximale, et, pour le
// nôtre, le partage lecture / vérification mesuré de l'intérieur des mêmes essais.
//
//   banc_verification [essais]
//   banc_verification verifier <paquet> <signature> <clé publique>   (usage interne)

#include "mise_a_jour/signature.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr std::size_t taille_paquet = 100u << 20;

std::string base64(std::string_view octets) {
    std::string r(sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(r.data(), r.size(), reinterpret_cast<const unsigned char*>(octets.data()),
                      octets.size(), sodium_base64_VARIANT_ORIGINAL);
    r.pop_back();
    return r;
}

// Un petit fichier entier en mémoire (clé, signature, paquet à signer).
std::string lire(const fs::path& chemin) {
    std::string contenu;
    std::FILE* f = std::fopen(chemin.c_str(), "rb");
    if (!f) {
        std::perror(chemin.c_str());
        std::exit(2);
    }
    const auto taille = fs::file_size(chemin);
    contenu.resize_and_overwrite(taille,
                                 [&](char* p, std::size_t n) { return std::fread(p, 1, n, f); });
    std::fclose(f);
    if (contenu.size() != taille) {
        std::exit(2);
    }
    return contenu;
}

// Le paquet projeté en mémoire, pages déjà en place (MAP_POPULATE) : la vérification lit
// directement le cache des pages, sans copie dans un tampon neuf ni faute de page par
// page. Le processus n'en fait qu'une lecture, du début à la fin.
class Projection {
public:
    explicit Projection(const char* chemin) {
        const int fd = open(chemin, O_RDONLY | O_CLOEXEC);
        struct stat etat{};
        if (fd < 0 || fstat(fd, &etat) != 0) {
            std::perror(chemin);
            std::exit(2);
        }
        taille_ = static_cast<std::size_t>(etat.st_size);
        if (taille_ > 0) {
            adresse_ = mmap(nullptr, taille_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (adresse_ == MAP_FAILED) {
                std::perror(chemin);
                std::exit(2);
            }
        }
        close(fd);
    }
    ~Projection() {
        if (adresse_) {
            munmap(adresse_, taille_);
        }
    }
    Projection(const Projection&) = delete;
    Projection& operator=(const Projection&) = delete;
    std::string_view octets() const { return {static_cast<const char*>(adresse_), taille_}; }

private:
    void* adresse_ = nullptr;
    std::size_t taille_ = 0;
};

// Le processus mesuré : lit le paquet puis le vérifie, et dit sur sa sortie combien
// de temps a pris chaque étape.
int verifier(const char* paquet, const char* signature, const char* cle) {
    const auto debut = std::chrono::steady_clock::now();
    const Projection donnees(paquet);
    const auto lu = std::chrono::steady_clock::now();
    const auto r = mise_a_jour::verifier_signature(donnees.octets(), base64(lire(signature)),
                                                   base64(lire(cle)));
    const auto fin = std::chrono::steady_clock::now();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    std::printf("%.6f %.6f\n", std::chrono::duration<double>(lu - debut).count(),
                std::chrono::duration<double>(fin - lu).count());
    return 0;
}

struct Mesure {
    double secondes;
    long memoire_kio; // ru_maxrss du processus
    std::string sortie;
};

Mesure lancer(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    int tube[2];
    if (pipe(tube) != 0) {
        std::exit(2);
    }
    const auto debut = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(tube[1], STDOUT_FILENO);
        close(tube[0]);
        close(tube[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(tube[1]);
    std::string sortie;
    char tampon[256];
    for (ssize_t n; (n = read(tube[0], tampon, sizeof tampon)) > 0;) {
        sortie.append(tampon, static_cast<std::size_t>(n));
    }
    close(tube[0]);
    int statut = 0;
    rusage usage{};
    wait4(pid, &statut, 0, &usage);
    const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
        std::fprintf(stderr, "échec de %s\n", arguments[0].c_str());
        std::exit(1);
    }
    return {duree.count(), usage.ru_maxrss, std::move(sortie)};
}

void executer(const std::string& commande) {
    if (std::system((commande + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "échec de %s\n", commande.c_str());
        std::exit(1);
    }
}

struct Resume {
    double mediane, min, max;
};

Resume resumer(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// Charge moyenne de la machine sur 1, 5 et 15 minutes : un relevé se lit avec elle.
std::string charge() {
    double c[3] = {};
    if (getloadavg(c, 3) != 3) {
        return "inconnue";
    }
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.1f %.1f %.1f", c[0], c[1], c[2]);
    return texte;
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        return 1;
    }
    if (argc == 5 && std::string(argv[1]) == "verifier") {
        return verifier(argv[2], argv[3], argv[4]);
    }
    const int essais = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string charge_debut = charge();

    char modele[] = "/tmp/banc-maj-XXXXXX";
    const fs::path dossier = mkdtemp(modele);
    const fs::path paquet = dossier / "paquet.exe";
    {
        std::string donnees(taille_paquet, '\0');
        unsigned char graine[randombytes_SEEDBYTES] = {42};
        randombytes_buf_deterministic(donnees.data(), donnees.size(), graine);
        std::ofstream(paquet, std::ios::binary).write(donnees.data(), donnees.size());
    }
    const std::string cle = (dossier / "cle.pub").string();
    const std::string secrete = (dossier / "cle.sec").string();
    executer("minisign -G -W -p " + cle + " -s " + secrete);
    const std::string soi = fs::canonical("/proc/self/exe").string();

    std::printf("paquet : %zu Mio, %d essais alternés par signature, médiane (min–max) ; "
                "charge de la machine (1, 5, 15 min) au début : %s\n\n",
                taille_paquet >> 20, essais, charge_debut.c_str());
    std::printf(
        "| signature | Ombrelis (processus) | minisign -V | ratio | dont lecture | dont "
        "vérification | pic Ombrelis | pic minisign |\n|---|---|---|---|---|---|---|---|\n");
    for (const bool heritee : {false, true}) {
        const std::string signature = (dossier / (heritee ? "h.minisig" : "p.minisig")).string();
        executer("minisign -S " + std::string(heritee ? "-l " : "") + "-s " + secrete + " -m " +
                 paquet.string() + " -x " + signature + " -t version:1.0.6");
        const std::vector<std::string> nous{soi, "verifier", paquet.string(), signature, cle};
        const std::vector<std::string> eux{"minisign",      "-V", "-q",     "-p", cle, "-m",
                                           paquet.string(), "-x", signature};
        // Un tour à blanc : le fichier est dans le cache des pages pour les deux.
        lancer(nous);
        lancer(eux);
        std::vector<double> t_nous, t_eux, lecture, verification, ratios;
        long pic_nous = 0, pic_eux = 0;
        for (int i = 0; i < essais; ++i) {
            // L'ordre alterne d'un essai à l'autre : aucun des deux ne passe toujours en second.
            Mesure a, b;
            if (i % 2 == 0) {
                a = lancer(nous);
                b = lancer(eux);
            } else {
                b = lancer(eux);
                a = lancer(nous);
            }
            t_nous.push_back(a.secondes);
            t_eux.push_back(b.secondes);
            ratios.push_back(b.secondes / a.secondes);
            double l = 0, v = 0;
            std::istringstream(a.sortie) >> l >> v;
            lecture.push_back(l);
            verification.push_back(v);
            pic_nous = std::max(pic_nous, a.memoire_kio);
            pic_eux = std::max(pic_eux, b.memoire_kio);
        }
        const auto n = resumer(t_nous), e = resumer(t_eux), r = resumer(ratios),
                   l = resumer(lecture), v = resumer(verification);
        std::printf("| %s | %.3f s (%.3f–%.3f) | %.3f s (%.3f–%.3f) | %.2f (%.2f–%.2f) | %.1f ms | "
                    "%.1f ms | %.1f Mio | %.1f Mio |\n",
                    heritee ? "héritée (« Ed »)" : "pré-hachée (« ED »)", n.mediane, n.min, n.max,
                    e.mediane, e.min, e.max, e.mediane / n.mediane, r.min, r.max, l.mediane * 1000,
                    v.mediane * 1000, pic_nous / 1024.0, pic_eux / 1024.0);
    }
    std::printf("\nOmbrelis (processus) : démarrer, lire le fichier, vérifier la signature\n"
                "ratio = durée minisign / durée Ombrelis (> 1 : Ombrelis plus rapide) ; entre\n"
                "parenthèses, les ratios extrêmes des essais pris un à un\n"
                "dont lecture, dont vérification : mesurés dans notre processus, mêmes essais\n"
                "pic : mémoire résidente maximale du processus (pour le nôtre, les pages du\n"
                "fichier projeté, partagées avec le cache, y comptent)\n"
                "charge de la machine à la fin : %s\n",
                charge().c_str());
    fs::remove_all(dossier);
    return 0;
}
