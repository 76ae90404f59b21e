#include "update/auto_update.hpp"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>

#include "update/installed_copy.hpp"
#include "update/update_info.hpp"
#include "update/update_runtime.hpp"

namespace mv::update {
namespace {

// The thread waits for each network step on the async runtime, like the commands do. A step
// that throws (a failed allocation for a large package, say) throws here, on this thread.
template <class Fn>
auto on_tasks(App& app, Fn fn) {
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto answer = task->get_future();
  app.platform.tasks.spawn([task] { (*task)(); });
  return answer.get();
}

std::chrono::seconds first_check_delay() {
#ifdef MV_TEST_HOOKS
  // Test builds only: the end-to-end tests do not wait a whole minute.
  if (const char* s = std::getenv("MV_TEST_UPDATE_FIRST_DELAY_S"))
    return std::chrono::seconds(std::atol(s));
#endif
  return std::chrono::seconds(UPDATE_FIRST_CHECK_DELAY_S);
}

struct Found {
  Updater updater;
  Offer offer;
};

// The check of one cycle; none when nothing newer is offered or the check failed in any way.
std::optional<Found> find_offer(App& app) {
  try {
    auto updater = on_tasks(app, [&app] { return build_updater(app); });
    if (!updater) return std::nullopt;
    auto offer = on_tasks(app, [&] { return updater->check(); });
    if (!offer || !*offer) return std::nullopt;
    return Found{std::move(*updater), std::move(**offer)};
  } catch (...) {
    return std::nullopt;
  }
}

// Download, verification and install; false when any of them failed or threw.
bool install_in_background(App& app, Updater& updater, const Offer& offer) {
  try {
    if (!updater.can_install()) return false;
    std::lock_guard one_install(update_runtime().install);
    auto package = on_tasks(app, [&] { return updater.download(offer); });
    if (!package || !updater.verify(offer, *package)) return false;
    return on_tasks(app, [&] { return updater.install(offer, *package); }).ok();
  } catch (...) {
    return false;
  }
}

}  // namespace

void sleep_counting_suspend(std::chrono::seconds duration) {
  timespec until{};
  clock_gettime(CLOCK_BOOTTIME, &until);
  until.tv_sec += duration.count();
  while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void auto_update_cycle(App& app) {
  auto found = find_offer(app);
  if (!found) return;
  const Offer& o = found->offer;
  auto info = serialize_update_info(make_update_info(o.version, o.notes, o.current));
  bool installed = app.state->auto_update.load() && install_in_background(app, found->updater, o);
  (void)app.platform.windows.emit(installed ? "update-ready" : "update-available", info);
}

void auto_update_loop(App app) {
  tidy_installation(app);
  sleep_counting_suspend(first_check_delay());
  for (;;) {
    // Whatever a cycle meets, the thread (and with it the program) lives on to the next one.
    try {
      auto_update_cycle(app);
    } catch (...) {
    }
    sleep_counting_suspend(std::chrono::seconds(UPDATE_CHECK_PERIOD_S));
  }
}

}  // namespace mv::update
