#include "update/auto_update.hpp"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <future>

#include "update/installed_copy.hpp"
#include "update/update_info.hpp"
#include "update/update_runtime.hpp"

namespace mv::update {
namespace {

// The thread waits for each network step on the async runtime, like the commands do.
template <class Fn>
auto on_tasks(App& app, Fn fn) {
  auto promise = std::make_shared<std::promise<decltype(fn())>>();
  auto answer = promise->get_future();
  app.platform.tasks.spawn([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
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

}  // namespace

void sleep_counting_suspend(std::chrono::seconds duration) {
  timespec until{};
  clock_gettime(CLOCK_BOOTTIME, &until);
  until.tv_sec += duration.count();
  while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void auto_update_cycle(App& app) {
  auto updater = on_tasks(app, [&app] { return build_updater(app); });
  if (!updater) return;
  auto offer = on_tasks(app, [&] { return updater->check(); });
  if (!offer || !*offer) return;
  const Offer& o = **offer;
  auto info = serialize_update_info(make_update_info(o.version, o.notes, o.current));
  auto tell = [&app, &info](const char* event) { (void)app.platform.windows.emit(event, info); };
  if (!app.state->auto_update.load()) return tell("update-available");
  if (!updater->can_install()) return tell("update-available");
  std::lock_guard one_install(update_runtime().install);
  auto package = on_tasks(app, [&] { return updater->download(o); });
  if (!package || !updater->verify(o, *package)) return tell("update-available");
  auto installed = on_tasks(app, [&] { return updater->install(o, *package); });
  tell(installed ? "update-ready" : "update-available");
}

void auto_update_loop(App app) {
  tidy_installation(app);
  sleep_counting_suspend(first_check_delay());
  for (;;) {
    auto_update_cycle(app);
    sleep_counting_suspend(std::chrono::seconds(UPDATE_CHECK_PERIOD_S));
  }
}

}  // namespace mv::update
