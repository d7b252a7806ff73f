/*
 * Runs background tasks on an asio thread pool, at once or after a delay, with the timers served
 * by the same pool as the tasks.
 */
#include "coquille/taches.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <utility>

namespace coquille {
namespace {

class TachesAsio final : public Taches {
public:
    explicit TachesAsio(unsigned fils) : groupe_(fils) {}

    ~TachesAsio() override {
        // Minuteries abandonnées ; les tâches déjà lancées finissent.
        groupe_.stop();
        groupe_.join();
    }

    void lancer(Tache tache) override { asio::post(groupe_, std::move(tache)); }

    void lancer_apres(std::chrono::seconds delai, Tache tache) override {
        auto minuterie = std::make_shared<asio::steady_timer>(groupe_.get_executor(), delai);
        // The handler owns its timer: destroying a steady_timer cancels its wait, so without this
        // capture the task would be lost when lancer_apres returns. A cancelled wait reports an
        // error and skips the task.
        minuterie->async_wait([minuterie, tache = std::move(tache)](const std::error_code& erreur) {
            if (!erreur) {
                tache();
            }
        });
    }

private:
    asio::thread_pool groupe_;
};

} // namespace

std::unique_ptr<Taches> creer_taches(unsigned fils) {
    return std::make_unique<TachesAsio>(fils);
}

} // namespace coquille
