#include <gtest/gtest.h>

#include <cmath>

#include "app/commands.hpp"
#include "fake_platform.hpp"
#include "windows/hit_rects.hpp"

namespace mv {
namespace {

CommandReply call(test::FakePlatform& fake, std::string_view name, const json& args) {
  CommandReply answer{false, nullptr};
  EXPECT_TRUE(command_dispatcher(fake.app, name, args, [&](CommandReply r) { answer = std::move(r); }));
  return answer;
}

std::vector<HitRect> stored(GuardedRects& rects) {
  return rects.with([](const std::vector<HitRect>& list) { return list; });
}

TEST(HitTest, EdgesBelongToTheRectangleAndNaNNeverHits) {
  const HitRect r{10, 20, 30, 40};
  struct Case {
    HitRect rect;
    double x, y;
    bool hit;
  } cases[] = {
      {r, 10, 20, true},  {r, 40, 60, true},   {r, 25, 40, true},  {r, 9.99, 30, false},
      {r, 40.01, 30, false}, {r, 20, 60.01, false}, {r, NAN, 30, false},
      {{NAN, 0, 10, 10}, 5, 5, false}, {{0, 0, -5, 10}, 0, 5, false}, {{0, 0, 0, 0}, 0, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains(c.rect, c.x, c.y), c.hit) << c.x << "," << c.y;
  EXPECT_FALSE(any_contains({}, 0, 0));
}

TEST(ReadHitRects, AcceptsObjectsAndFourNumberArrays) {
  auto rects = read_hit_rects(json::parse(R"([{"x":1,"y":2,"w":3,"h":4,"note":"kept out"},
                                               [5.5,6,7,8]])"));
  ASSERT_TRUE(rects) << rects.error();
  ASSERT_EQ(rects->size(), 2u);
  EXPECT_EQ((*rects)[0].h, 4);
  EXPECT_EQ((*rects)[1].x, 5.5);
  EXPECT_EQ((*rects)[1].h, 8);
}

TEST(ReadHitRects, RejectsMalformedLists) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"x":1})", "expected a sequence"},
      {R"("[]")", "expected a sequence"},
      {R"([[1,2,3]])", "invalid length 3"},
      {R"([[1,2,3,4,5]])", "invalid length 5"},
      {R"([{"x":1,"y":2,"w":3}])", "missing field `h`"},
      {R"([{"x":"1","y":2,"w":3,"h":4}])", "invalid type: string"},
      {R"([[1,2,null,4]])", "invalid type: null"},
      {R"([[1,2,true,4]])", "invalid type: boolean"},
      {R"([5])", "expected struct HitRect"},
      // A bad element past the first eight still rejects the list.
      {R"([[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1],[1]])",
       "invalid length 1"},
  };
  for (const auto& c : cases) {
    auto rects = read_hit_rects(json::parse(c.text));
    ASSERT_FALSE(rects) << c.text;
    EXPECT_NE(rects.error().find(c.message), std::string::npos) << c.text << ": " << rects.error();
  }
}

TEST(HitRectCommands, KeepTheFirstEightAndLeaveTheListAloneOnBadInput) {
  test::FakePlatform fake;
  json ten = json::array();
  for (int i = 0; i < 10; ++i) ten.push_back({i * 100, 0, 10, 10});
  EXPECT_TRUE(call(fake, "pet_hit_rects", {{"rects", ten}}).ok);
  auto kept = stored(fake.app.state->pet_rects);
  ASSERT_EQ(kept.size(), MAX_HIT_RECTS);
  EXPECT_TRUE(any_contains(kept, 705, 5));
  EXPECT_FALSE(any_contains(kept, 805, 5));  // only in the ninth

  for (const json& bad : {json{{"rects", {{1, 2, 3}}}}, json{{"rects", {{{"x", 1}, {"y", 1}}}}},
                          json::object(), json{{"rects", nullptr}}}) {
    auto r = call(fake, "pet_hit_rects", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.value.get<std::string>().find("invalid args `rects` for command `pet_hit_rects`"),
              std::string::npos)
        << r.value;
    EXPECT_EQ(stored(fake.app.state->pet_rects).size(), MAX_HIT_RECTS);
  }

  // Each window has its own list; an empty list is valid.
  EXPECT_TRUE(call(fake, "visitor_hit_rects", {{"rects", {{0, 0, 5, 5}}}}).ok);
  EXPECT_TRUE(call(fake, "pet_hit_rects", {{"rects", json::array()}}).ok);
  EXPECT_TRUE(stored(fake.app.state->pet_rects).empty());
  EXPECT_EQ(stored(fake.app.state->visitor_rects).size(), 1u);
}

TEST(HitRectCommands, PetDragStoresTheFlag) {
  test::FakePlatform fake;
  EXPECT_TRUE(call(fake, "pet_drag", {{"active", true}}).value.is_null());
  EXPECT_TRUE(fake.app.state->pet_dragging.load());
  EXPECT_TRUE(call(fake, "pet_drag", {{"active", false}}).ok);
  EXPECT_FALSE(fake.app.state->pet_dragging.load());
  EXPECT_FALSE(call(fake, "pet_drag", {{"active", 1}}).ok);
}

}  // namespace
}  // namespace mv
