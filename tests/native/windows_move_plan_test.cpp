/*
 * Checks a list of timed pet moves, first as parsed by read_move_plan and then as carried out by
 * the pet_move_plan command. The command puts its moves on the fake main loop's timers, and the
 * tests let time pass with run_timed and read the pet's position after each step. A later pet move
 * or plan has to make the remaining timers harmless, so several tests issue a second command while
 * moves are still waiting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "app_command_call.hpp"
#include "windows/move_plan.hpp"

namespace mv {
namespace {

using test::call_command;

std::pair<double, double> pet_at(test::FakePlatform& fake) {
  return {fake.windows.windows["pet"].x, fake.windows.windows["pet"].y};
}

TEST(MovePlan, ReadsMovesAndRefusesAnythingElseWithAReason) {
  // Delays may be fractional and may reach 1000 itself, and positions may be negative.
  auto plan = read_move_plan(json::parse("[[0, 10.5, 700], [33.4, 12, 700], [1000, -5, -20]]"));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[1].delay_ms, 33.4);
  EXPECT_EQ((*plan)[2].x, -5);
  EXPECT_TRUE(read_move_plan(json::array()));

  json too_many = json::array();
  // The <= adds one entry more than the limit. The delays run only up to 64, well inside the
  // allowed range, so the length alone is what makes the list bad.
  for (std::size_t i = 0; i <= MAX_PLANNED_MOVES; ++i) too_many.push_back({i, 1, 1});
  // The NaN case is built from values because JSON text has no way to write NaN.
  const std::pair<json, const char*> bad[] = {
      {nullptr, "expected a sequence"},
      {json::parse(R"({"0": [0, 1, 1]})"), "expected a sequence"},
      {json::parse("[[0, 1]]"), "[delay ms, x, y]"},
      {json::parse("[[0, 1, 1, 1]]"), "[delay ms, x, y]"},
      {json::parse(R"([[0, "1", 1]])"), "finite numbers"},
      {json::parse("[{\"x\": 1, \"y\": 1}]"), "[delay ms, x, y]"},
      {json::parse("[[-1, 1, 1]]"), "between 0 and 1000"},
      {json::parse("[[1000.5, 1, 1]]"), "between 0 and 1000"},
      {json::array({json::array({0.0, NAN, 1.0})}), "finite numbers"},
      {too_many, "at most 64"},
  };
  for (const auto& [value, reason] : bad) {
    auto r = read_move_plan(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_NE(r.error().find(reason), std::string::npos) << value.dump() << ": " << r.error();
  }
}

TEST(MovePlan, MovesThePetAtEachPlannedTimeInOrder) {
  test::FakePlatform fake;
  ASSERT_TRUE(call_command(fake, "pet_move_plan", {{"moves", json::parse("[[10, 101, 700], [43.4, 102, 700], [76.6, 103, 699]]")}}).ok);
  EXPECT_EQ(pet_at(fake), std::make_pair(0.0, 0.0)) << "nothing moves before its time";
  // Delays count from the start of the plan, not from the previous move. After 20 ms only the move
  // at 10 has run; 30 more make 50, which passes 43.4 but not 76.6. Were the delays added up, the
  // second move would wait until 53.4 and the next check would fail.
  fake.main.run_timed(20);
  EXPECT_EQ(pet_at(fake), std::make_pair(101.0, 700.0));
  fake.main.run_timed(30);
  EXPECT_EQ(pet_at(fake), std::make_pair(102.0, 700.0));
  fake.main.run_timed();
  EXPECT_EQ(pet_at(fake), std::make_pair(103.0, 699.0));
}

TEST(MovePlan, AnyLaterMoveOrPlanCancelsWhatIsLeft) {
  {
    // A drag, a fall or a stop moves the window itself: the walk's remaining moves must not
    // pull it back.
    test::FakePlatform fake;
    ASSERT_TRUE(call_command(fake, "pet_move_plan", {{"moves", json::parse("[[10, 101, 700], [43, 102, 700]]")}}).ok);
    fake.main.run_timed(20);
    ASSERT_TRUE(call_command(fake, "pet_move", {{"x", 400}, {"y", 300}}).ok);
    // Lets the time of the move at 43 pass; the pet must stay where pet_move put it.
    fake.main.run_timed();
    EXPECT_EQ(pet_at(fake), std::make_pair(400.0, 300.0));
  }
  {
    test::FakePlatform fake;
    ASSERT_TRUE(call_command(fake, "pet_move_plan", {{"moves", json::parse("[[10, 101, 700], [43, 102, 700]]")}}).ok);
    // Its single move at 5 comes before both moves of the first plan, so if those still ran they
    // would have the last word and the pet would end at 102, 700.
    ASSERT_TRUE(call_command(fake, "pet_move_plan", {{"moves", json::parse("[[5, 50, 600]]")}}).ok);
    fake.main.run_timed();
    EXPECT_EQ(pet_at(fake), std::make_pair(50.0, 600.0)) << "only the newest plan runs";
  }
  {
    // The visitor's moves are not the pet's.
    test::FakePlatform fake;
    ASSERT_TRUE(call_command(fake, "pet_move_plan", {{"moves", json::parse("[[10, 101, 700]]")}}).ok);
    ASSERT_TRUE(call_command(fake, "visitor_move", {{"x", 5}, {"y", 5}}).ok);
    fake.main.run_timed();
    EXPECT_EQ(pet_at(fake), std::make_pair(101.0, 700.0));
  }
}

TEST(MovePlan, ErrorsAreTheCommandsOwn) {
  test::FakePlatform fake;
  auto bad = call_command(fake, "pet_move_plan", {{"moves", json::parse("[[0, 1]]")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("invalid args"), std::string::npos) << bad.value;
  // A refused plan must leave no timer behind, whether its arguments are bad or, as below, the pet
  // window is missing.
  EXPECT_TRUE(fake.main.timed.empty());

  fake.windows.windows.erase("pet");
  auto gone = call_command(fake, "pet_move_plan", {{"moves", json::parse("[[0, 1, 1]]")}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "宠物窗口不存在");
  EXPECT_TRUE(fake.main.timed.empty());
}

}  // namespace
}  // namespace mv
