/*
 * Checks that tasks run on worker threads rather than the caller's, and that destroying the task
 * runner drops pending timers instead of waiting for them.
 */
#include "coquille/taches.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Taches, LanceSurDesFilsDeTravail) {
    auto taches = coquille::creer_taches(2);
    std::promise<std::thread::id> fil;
    taches->lancer([&] { fil.set_value(std::this_thread::get_id()); });
    auto f = fil.get_future();
    // The wait is bounded, so a task that never runs is reported here instead of blocking in
    // get().
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());

    std::promise<void> apres;
    taches->lancer_apres(0s, [&] { apres.set_value(); });
    EXPECT_EQ(apres.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Taches, DestructionAbandonneLesMinuteries) {
    std::atomic<bool> lancee{false};
    const auto debut = std::chrono::steady_clock::now();
    {
        auto taches = coquille::creer_taches(1);
        // The timer is set for an hour; the 60 seconds allowed below are far shorter, yet tolerate
        // a slow machine.
        taches->lancer_apres(3600s, [&] { lancee = true; });
    }
    EXPECT_FALSE(lancee);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 60s);
}

} // namespace
