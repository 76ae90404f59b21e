// The update commands and one auto-update cycle against a fake HTTPS server, a key made here
// and a per-user layout in a temporary folder; the restart is recorded instead of run.
#include <gtest/gtest.h>

#include <fstream>

#include "app_command_call.hpp"
#include "build_settings.hpp"
#include "update/auto_update.hpp"
#include "update/update_runtime.hpp"
#include "update_fixture.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;
using update::update_runtime;

// Gives each test an installed 1.0.9 under a temporary root, with current linking to its version
// folder, and a fake server with queued replies. update_runtime() is shared state that outlives a
// test, so SetUp redirects it here and TearDown puts it back. Tests queue replies with offer, run
// a command or a cycle, then look at events, the current link and restarts.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Packages signed with key in offer are verified against this public half.
    fake.context.config.update_pubkey = key.public_file_base64();
    fake.context.config.version = "1.0.9";
    layout.root = fake.root / "app";
    fs::create_directories(layout.versions() / "1.0.9-a");
    std::ofstream(layout.versions() / "1.0.9-a" / "mivora-pet") << "old";
    // The link text is relative, and read_symlink returns it as written, which is what the tests
    // compare.
    fs::create_directory_symlink("versions/1.0.9-a", layout.current());
    // Saved before the first change below, or TearDown would restore the test's own values.
    saved_executable = update_runtime().executable;
    saved_restart = update_runtime().restart;
    update_runtime().executable = layout.versions() / "1.0.9-a" / "mivora-pet";
    // Records the path and returns, so the code after a restart runs here. It captures this, so it
    // must not stay installed once the fixture is gone.
    update_runtime().restart = [this](const fs::path& p) {
      restarts.push_back(p);
      return done();
    };
    // The packages here hold a script, not a program for this machine.
    saved_install_io = update_runtime().install_io;
    update_runtime().install_io.try_program = [](const fs::path&, std::string_view) {
      return done();
    };
  }
  void TearDown() override {
    update_runtime().executable = saved_executable;
    update_runtime().restart = saved_restart;
    update_runtime().install_io = saved_install_io;
  }

  // Queues the manifest offering version with a package signed for signed_version, and the
  // download (served, when the test damages it on the way).
  void offer(const std::string& version, const std::string& package,
             const std::string& signed_version = "", std::optional<std::string> served = {}) {
    std::string comment =
        "version:" + (signed_version.empty() ? version : signed_version) + " platform:linux-x86_64";
    json manifest = {{"version", version},
                     {"notes", "修复"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", "https://dl.example/p.tar.gz"},
                         {"signature", test::to_base64(key.sign(package, comment))},
                         {"size", package.size()}}}}}};
    // The manifest goes first because it is requested first. A test that stops after it leaves the
    // package queued and has to clear replies before the next offer.
    fake.https.replies.push_back(shell::HttpsResponse{200, manifest.dump()});
    // Signature and size above describe the intact package, whatever is served.
    fake.https.replies.push_back(shell::HttpsResponse{200, served.value_or(package)});
  }

  // Runs a command that may answer after the dispatcher has returned; this thread plays the main
  // thread and drains its queue until the answer arrives.
  CommandReply call_async(std::string_view name) {
    std::optional<CommandReply> answer;
    command_dispatcher(fake.app, name, json::object(),
                       [&](CommandReply r) { answer = std::move(r); });
    // Up to 500 rounds of 10 ms, about 5 seconds, stopping at the first answer.
    for (int i = 0; i < 500 && !answer; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fake.main.drain();
    }
    EXPECT_TRUE(answer) << name << " was not answered";
    // EXPECT_TRUE does not return, so an unanswered command yields a failing reply instead of
    // reading an empty optional.
    return answer.value_or(CommandReply{false, "no answer"});
  }

  // Each entry is the event name, a space and the payload as JSON text, so a string payload keeps
  // its quotes and object keys must come in the expected order.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : fake.windows.emitted)
      names.push_back(name + " " + payload.dump());
    return names;
  }

  const std::string package = test::make_tar_gz({{"mivora-pet", "#!/bin/sh\n", AE_IFREG, 0755}});
  test::FakePlatform fake;
  test::TestKey key;
  update::InstallLayout layout;
  fs::path saved_executable;
  std::function<Status(const fs::path&)> saved_restart;
  update::InstallIo saved_install_io;
  std::vector<fs::path> restarts;
};

TEST_F(UpdateCommands, CheckAnswersTheOfferOrNullOrTheError) {
  // 1.0.10 is newer than 1.0.9 only when the parts are compared as numbers; as text it would sort
  // first.
  offer("1.0.10", package);
  auto r = call_async("update_check");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value.dump(), R"({"version":"1.0.10","notes":"修复","current":"1.0.9"})");
  EXPECT_EQ(fake.https.sent.at(0).request.url,
            std::string(build::SITE_ORIGIN) + "/desktop-pet/latest.json");
  EXPECT_EQ(fake.https.sent.at(0).request.max_body_bytes, update::MAX_MANIFEST_BYTES);
  EXPECT_TRUE(fake.https.sent.at(0).options.follow_redirects);

  // The check fetched only the manifest; the package still queued would be taken for the next
  // manifest.
  fake.https.replies.clear();
  offer("1.0.9", package);
  r = call_async("update_check");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());

  fake.https.replies.clear();
  fake.https.replies.push_back(shell::HttpsResponse{404, "missing"});
  r = call_async("update_check");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "the update check failed: the server answered with status 404");

  // No new reply is queued for this call; the error has to name the key.
  fake.context.config.update_pubkey = "broken";
  r = call_async("update_check");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("update key"), std::string::npos);
}

TEST_F(UpdateCommands, InstallVerifiesInstallsAndRestartsIntoCurrent) {
  offer("1.0.10", package);
  auto r = call_async("update_install");
  EXPECT_FALSE(r.ok) << "the recorded restart returns, so the command reports it";
  ASSERT_EQ(restarts.size(), 1u);
  // The path goes through current, so the restart starts whichever version the link names by then.
  EXPECT_EQ(restarts[0], layout.root / "current" / "mivora-pet");
  // The folder name goes on after the version, so only its start is compared.
  EXPECT_TRUE(fs::read_symlink(layout.current()).string().starts_with("versions/1.0.10-"));
  // The recorded restart returns, as a failed one does: the pages learn the update is installed.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                R"(update-progress "downloading")", R"(update-progress "installed")",
                R"(update-ready {"version":"1.0.10","notes":"修复","current":"1.0.9"})"}));
  // The size stated in the manifest becomes the limit for the download.
  EXPECT_EQ(fake.https.sent.at(1).request.max_body_bytes, package.size());
}

TEST_F(UpdateCommands, InstallRefusalsLeaveCurrentAndEmitOnlyDownloading) {
  // The signature itself is genuine, but its comment names 1.0.8 while the manifest offers 1.0.10.
  offer("1.0.10", package, "1.0.8");
  auto r = call_async("update_install");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("signed for another version"), std::string::npos);
  EXPECT_EQ(events(), std::vector<std::string>{R"(update-progress "downloading")"});
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/1.0.9-a");
  EXPECT_TRUE(restarts.empty());

  fake.windows.emitted.clear();
  fake.https.replies.clear();
  offer("1.0.9", package);
  r = call_async("update_install");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "已是最新版本");
  EXPECT_TRUE(fake.windows.emitted.empty());
}

TEST_F(UpdateCommands, ASecondInstallIsRefusedWhileOneRuns) {
  offer("1.0.10", package);
  // Stands in for a running install. The command must refuse rather than wait: waiting for this
  // lock would use up the 5 seconds of call_async.
  std::unique_lock running(update_runtime().install);
  auto r = call_async("update_install");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("being installed already"), std::string::npos);
  EXPECT_EQ(fake.https.sent.size(), 1u) << "only the manifest";
  EXPECT_TRUE(fake.windows.emitted.empty());
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/1.0.9-a");
}

TEST_F(UpdateCommands, ABuildFolderDownloadsNothing) {
  // This path is outside the versions folder, and the refusal has to come before the download.
  update_runtime().executable = fake.root / "build" / "mivora-pet";
  offer("1.0.10", package);
  auto r = call_async("update_install");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("build folder"), std::string::npos);
  EXPECT_EQ(fake.https.sent.size(), 1u) << "only the manifest";
  EXPECT_TRUE(fake.windows.emitted.empty());
}

TEST_F(UpdateCommands, AutoSetAndApply) {
  auto r = test::call_command(fake, "update_auto_set", {{"enabled", false}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(fake.app.state->auto_update.load());
  EXPECT_FALSE(test::call_command(fake, "update_auto_set", {{"enabled", "no"}}).ok);
  test::call_command(fake, "update_apply");
  EXPECT_EQ(restarts, std::vector<fs::path>{layout.root / "current" / "mivora-pet"});
}

// A download may take minutes: the main thread, which runs update_apply, must not wait for it.
// `current` names a whole version folder at any moment, so the restart goes ahead at once.
TEST_F(UpdateCommands, ApplyRestartsAtOnceWhileAnInstallRuns) {
  std::atomic<bool> holding{false}, released{false};
  std::thread install([&] {
    std::lock_guard running(update_runtime().install);
    holding = true;
    // released turns true while the lock is still held, so a restart that had waited for the lock
    // would see it as true. Two seconds leave ample time for one that does not wait.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    released = true;
  });
  while (!holding) std::this_thread::yield();
  // Starts as true so that a restart that is not called at all fails the test too.
  bool released_at_restart = true;
  update_runtime().restart = [&](const fs::path& p) {
    released_at_restart = released;
    restarts.push_back(p);
    return done();
  };
  test::call_command(fake, "update_apply");
  // Joined before the test ends, since destroying a joinable thread terminates the program.
  install.join();
  EXPECT_FALSE(released_at_restart) << "the restart waited for the install";
  EXPECT_EQ(restarts, std::vector<fs::path>{layout.root / "current" / "mivora-pet"});
}

TEST_F(UpdateCommands, AutoCycleInstallsOnlyWhenSwitchedOnAndTellsWhichHappened) {
  const std::string available =
      R"(update-available {"version":"1.0.10","notes":"修复","current":"1.0.9"})";
  const std::string ready = R"(update-ready {"version":"1.0.10","notes":"修复","current":"1.0.9"})";
  fake.app.state->auto_update = false;
  offer("1.0.10", package);
  // Called directly, so the cycle is over when it returns and its events can be read without
  // draining.
  update::auto_update_cycle(fake.app);
  EXPECT_EQ(events(), std::vector<std::string>{available});
  EXPECT_EQ(fake.https.sent.size(), 1u) << "nothing downloaded";

  fake.windows.emitted.clear();
  fake.https.replies.clear();
  fake.app.state->auto_update = true;
  std::string damaged = package;
  // One flipped bit keeps the length, so the size still matches and the contents have to give the
  // damage away. The cycle then falls back to update-available.
  damaged[damaged.size() / 2] ^= 1;
  offer("1.0.10", package, "", damaged);
  update::auto_update_cycle(fake.app);
  EXPECT_EQ(events(), std::vector<std::string>{available});
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/1.0.9-a");

  fake.windows.emitted.clear();
  fake.https.replies.clear();
  offer("1.0.10", package);
  update::auto_update_cycle(fake.app);
  EXPECT_EQ(events(), std::vector<std::string>{ready});
  EXPECT_TRUE(fs::read_symlink(layout.current()).string().starts_with("versions/1.0.10-"));
  EXPECT_TRUE(restarts.empty()) << "the thread never restarts";

  fake.windows.emitted.clear();
  fake.https.replies.clear();
  fake.https.replies.push_back(shell::HttpsResponse{500, ""});
  update::auto_update_cycle(fake.app);
  EXPECT_TRUE(fake.windows.emitted.empty()) << "a failed check is silent";
}

// An exception in a step of the cycle (a failed allocation while buffering a large package,
// say) fails the cycle like any failure instead of ending the program.
TEST_F(UpdateCommands, AutoCycleStepThatThrowsFailsTheCycleOnly) {
  fake.app.state->auto_update = true;
  offer("1.0.10", package);
  // With the package gone from the queue, the manifest is still answered and the throw strikes the
  // download.
  fake.https.replies.pop_back();
  fake.https.send_throws = "std::bad_alloc";
  update::auto_update_cycle(fake.app);
  EXPECT_EQ(events(), std::vector<std::string>{
                          R"(update-available {"version":"1.0.10","notes":"修复","current":"1.0.9"})"});
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/1.0.9-a");
  // Taking the lock shows that the throw released it; a lock left behind would make later installs
  // refuse.
  std::unique_lock free(update_runtime().install, std::try_to_lock);
  EXPECT_TRUE(free.owns_lock());
  free.unlock();

  fake.windows.emitted.clear();
  // The queue is empty now, so the manifest request itself throws.
  update::auto_update_cycle(fake.app);
  EXPECT_TRUE(fake.windows.emitted.empty()) << "a check that throws is as silent as one that fails";
}

}  // namespace
}  // namespace mv
