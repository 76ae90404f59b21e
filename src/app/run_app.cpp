#include "app/run_app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/commands.hpp"
#include "app/lifecycle.hpp"
#include "shell/autostart_xdg.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/https_curl.hpp"
#include "shell/keychain_libsecret.hpp"
#include "shell/links_gio.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_socket.hpp"
#include "shell/tray_appindicator.hpp"
#include "shell/x11_desktop.hpp"
#include "update/update_runtime.hpp"

namespace mv {
namespace {

constexpr const char START_FAILURE[] = "Mivora 桌面宠物启动失败";
constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;
// Tasks running at once; far above what the pages and the updater ever have in flight.
constexpr unsigned MAX_ASYNC_TASKS = 32;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

// Building the configuration is cheap, but it runs on a thread with a known, generous stack
// so its depth never depends on how the main thread was started.
AppContext build_context_on_own_thread() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK) != 0)
    die("cannot prepare the configuration thread");
  auto body = [](void* data) -> void* {
    static_cast<Job*>(data)->context = build_app_context(embedded_assets());
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) die("cannot start the configuration thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return std::move(job.context);
}

// Launch arguments are ignored, but a later launch hands them over all the same.
std::vector<std::string> launch_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

}  // namespace

void run_app() {
  auto state = std::make_shared<PetState>();
  static const AppContext context = build_context_on_own_thread();
  const auto& id = context.config.app_identifier;
  shell::Dirs dirs = shell::resolve_dirs(id);

  const auto args = launch_arguments();
  if (asks_to_quit(args)) {
    // Quitting must never start a pet that was not running.
    auto handed = shell::hand_over_if_running(dirs.runtime, id, args);
    if (!handed) die(handed.error());
    ::_exit(0);
  }

  // A later launch may arrive before the application exists; it waits for it.
  static std::atomic<App*> running{nullptr};
  auto role = shell::claim_single_instance(dirs.runtime, id, args,
                                           [](std::vector<std::string> args, std::string dir) {
                                             App* app;
                                             while (!(app = running.load())) ::usleep(50 * 1000);
                                             on_second_instance(*app, args, dir);
                                           });
  if (!role) die(std::string(START_FAILURE) + ": " + role.error());
  if (*role == shell::InstanceRole::handed_over) ::_exit(0);

  // Everything made here lives as long as the process, which never returns from the loop.
  // Login starts the installation's stable `current` program, never one version's folder.
  static auto autostart = shell::make_xdg_autostart_for(dirs.config_home, id, context.config.product_name,
                                                        update::update_runtime().restart_target());
  static auto links = shell::make_gio_links();
  auto opened = shell::GtkShell::open(context, dirs.data.string());
  if (!opened) die(std::string(START_FAILURE) + ": " + opened.error());
  static auto gtk = std::move(*opened);
  static shell::TaskPool tasks(MAX_ASYNC_TASKS);
  static auto keychain = shell::make_libsecret_keychain();
  static auto https = shell::make_curl_https();
  auto x11 = shell::make_x11_desktop();
  if (!x11) die(std::string(START_FAILURE) + ": " + x11.error());
  static auto desktop = std::move(*x11);
  static auto tray = shell::make_appindicator_tray(dirs.runtime, id);
  static shell::Platform platform{*gtk,   *gtk,  tasks,  *keychain, *autostart,
                                  *links, *tray, *https, *desktop,  dirs};
  static App app{platform, context, state};

  gtk->create_windows(
      [](std::string_view, std::string_view name, const json& args, shell::PageReply reply) {
        return command_dispatcher(app, name, args,
                                  [reply](CommandReply r) { reply(r.ok, std::move(r.value)); });
      });
  // The setup step runs as soon as the loop does, before any command is handled.
  gtk->post([] {
    if (auto setup = setup_app(app); !setup) die("setup failed: " + setup.error());
    running.store(&app);
  });
#ifdef MV_TEST_HOOKS
  shell::start_test_socket(*gtk, dirs.runtime / (id + ".test"));
#endif
  gtk->run();
}

}  // namespace mv
