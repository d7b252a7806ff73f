// Mesure de l'analyse d'URL, qui a lieu à chaque navigation. Lancer : build/…/tests/url/bench_url
#include "url/url.hpp"

#include <benchmark/benchmark.h>

namespace {

void analyse(benchmark::State& etat, std::string_view entree, bool avec_base) {
    // Parsed once outside the loop, so the cost of the base is not measured.
    const auto base = url::parse("https://planivo.exemple.fr/app/");
    for (auto _ : etat) {
        // A null pointer means no base, which suits the absolute addresses; the relative one below
        // needs the base to resolve.
        auto u = url::parse(entree, avec_base ? &*base : nullptr);
        benchmark::DoNotOptimize(u);
    }
}

void origine(benchmark::State& etat) {
    const auto a = url::parse("https://planivo.exemple.fr/app/page?x=1");
    const auto b = url::parse("https://planivo.exemple.fr/");
    for (auto _ : etat) {
        // Both addresses are parsed beforehand: only building the two origins and comparing them
        // is timed. DoNotOptimize keeps the unused result from being removed.
        benchmark::DoNotOptimize(a->origin() == b->origin());
    }
}

BENCHMARK_CAPTURE(analyse, absolue, "https://planivo.exemple.fr/app/page?x=1#y", false);
BENCHMARK_CAPTURE(analyse, relative, "../autre/page.html?a=b", true);
BENCHMARK_CAPTURE(analyse, idn, "https://intranet.société.fr/a", false);
BENCHMARK_CAPTURE(analyse, ipv6, "http://[2001:db8::1]:8080/", false);
BENCHMARK(origine);

} // namespace

BENCHMARK_MAIN();
