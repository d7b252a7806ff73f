// Vérifie un paquet de 100 Mio, signé en pré-haché et en hérité par minisign, et met
// côte à côte, dans la même exécution, notre vérification et « minisign -V » sur le
// même fichier : durée (médiane de plusieurs essais, lecture du fichier comprise) et
// mémoire maximale de chaque processus.
//
//   banc_verification [essais]
//   banc_verification verifier <paquet> <signature> <clé publique>   (usage interne)

#include "mise_a_jour/signature.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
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

// Le fichier entier en mémoire, lu d'un coup sans remplissage préalable : comme le
// corps d'un téléchargement.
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

int verifier(const char* paquet, const char* signature, const char* cle) {
    const std::string donnees = lire(paquet);
    const auto r =
        mise_a_jour::verifier_signature(donnees, base64(lire(signature)), base64(lire(cle)));
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return 0;
}

struct Mesure {
    double secondes;
    long memoire_kio; // ru_maxrss du processus
};

Mesure lancer(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto debut = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int statut = 0;
    rusage usage{};
    wait4(pid, &statut, 0, &usage);
    const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
        std::fprintf(stderr, "échec de %s\n", arguments[0].c_str());
        std::exit(1);
    }
    return {duree.count(), usage.ru_maxrss};
}

void executer(const std::string& commande) {
    if (std::system((commande + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "échec de %s\n", commande.c_str());
        std::exit(1);
    }
}

double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        return 1;
    }
    if (argc == 5 && std::string(argv[1]) == "verifier") {
        return verifier(argv[2], argv[3], argv[4]);
    }
    const int essais = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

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

    std::printf("paquet : %zu Mio, %d essais par mesure (médiane)\n\n", taille_paquet >> 20,
                essais);
    const std::string cle_base64 = base64(lire(cle));
    std::printf("%-11s %14s %14s %12s %8s %8s %14s %14s\n", "signature", "Ombrelis mém.",
                "Ombrelis proc.", "minisign -V", "ratio m.", "ratio p.", "pic Ombrelis",
                "pic minisign");
    for (const bool heritee : {false, true}) {
        const std::string signature = (dossier / (heritee ? "h.minisig" : "p.minisig")).string();
        executer("minisign -S " + std::string(heritee ? "-l " : "") + "-s " + secrete + " -m " +
                 paquet.string() + " -x " + signature + " -t version:1.0.6");
        const std::string signature_base64 = base64(lire(signature));
        std::vector<double> memoire, nous, eux;
        long memoire_nous = 0, memoire_eux = 0;
        {
            // Libéré avant les processus fils, que la copie à la bifurcation ne compte pas.
            const std::string en_memoire = lire(paquet);
            for (int i = 0; i < essais; ++i) {
                const auto debut = std::chrono::steady_clock::now();
                if (!mise_a_jour::verifier_signature(en_memoire, signature_base64, cle_base64)) {
                    return 1;
                }
                memoire.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - debut)
                        .count());
            }
        }
        for (int i = 0; i < essais; ++i) {
            const auto a = lancer({fs::canonical("/proc/self/exe").string(), "verifier",
                                   paquet.string(), signature, cle});
            const auto b =
                lancer({"minisign", "-V", "-q", "-p", cle, "-m", paquet.string(), "-x", signature});
            nous.push_back(a.secondes);
            eux.push_back(b.secondes);
            memoire_nous = std::max(memoire_nous, a.memoire_kio);
            memoire_eux = std::max(memoire_eux, b.memoire_kio);
        }
        const double mm = mediane(memoire), mn = mediane(nous), me = mediane(eux);
        std::printf("%-11s %12.3f s %12.3f s %10.3f s %8.2f %8.2f %10.1f Mio %10.1f Mio\n",
                    heritee ? "héritée" : "pré-hachée", mm, mn, me, me / mm, me / mn,
                    memoire_nous / 1024.0, memoire_eux / 1024.0);
    }
    std::printf("\nOmbrelis mém. : vérification du paquet déjà en mémoire (cas du téléchargement)\n"
                "Ombrelis proc. : processus qui lit le fichier en mémoire puis vérifie\n"
                "ratio = durée minisign / durée Ombrelis (> 1 : Ombrelis plus rapide)\n"
                "pic : mémoire résidente maximale du processus\n");
    fs::remove_all(dossier);
    return 0;
}
