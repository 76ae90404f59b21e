/*
 * Follows hit rectangles from the JSON a page sends to the pixel rectangles set on a window. The
 * first tests call the conversion and the JSON reader directly; the later ones send whole commands
 * through the dispatcher to a FakePlatform and look at the input rectangles its windows end up
 * with. The command tests depend on the state left by the call before, since a rejected list must
 * leave the previous one in place.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/commands.hpp"
#include "fake_platform.hpp"
#include "windows/hit_rects.hpp"

namespace mv {
namespace {

CommandReply call(test::FakePlatform& fake, std::string_view name, const json& args) {
  // Starts as a failure, so a command that never replies reads as not ok. The reply is written
  // into this local by reference, so it has to arrive before the dispatcher returns.
  CommandReply answer{false, nullptr};
  EXPECT_TRUE(command_dispatcher(fake.app, name, args, [&](CommandReply r) { answer = std::move(r); }));
  return answer;
}

// Returns a reference to the fake window's live list, so a later command changes what the caller
// sees unless it takes a copy.
const std::vector<shell::InputRect>& input_of(test::FakePlatform& fake, const char* label) {
  return fake.windows.windows[label].input_rects;
}

TEST(InputRects, CoverExactlyThePixelsTheRectangleHoldsEdgesIncluded) {
  using R = shell::InputRect;
  // The first pixel is the near edge rounded up and the last is the far edge rounded down, both
  // counted. For x 10.5 and width 2 the edges are 10.5 and 12.5, so pixels 11 and 12 remain and
  // the width is 2. For x -5.5 and width 6 they are -5.5 and 0.5, giving -5 to 0, six pixels. From
  // 0.2 to 0.7 the first pixel would be 1 and the last 0, so nothing is left.
  struct Case {
    HitRect rect;
    std::vector<R> pixels;
  } cases[] = {
      {{10, 20, 30, 40}, {R{10, 20, 31, 41}}},     // both edges: 10..40 and 20..60
      {{10.5, 20.25, 2, 1}, {R{11, 21, 2, 1}}},    // only whole pixels inside: 11..12, 21
      {{0, 0, 0, 0}, {R{0, 0, 1, 1}}},             // a point still holds itself
      {{-5.5, -3, 6, 3}, {R{-5, -3, 6, 4}}},       // beyond the window's left and top
      {{0.2, 0, 0.5, 5}, {}},                      // no whole pixel between its edges
      {{0, 0, -5, 10}, {}},                        // negative width holds no point
      {{NAN, 0, 10, 10}, {}},
      {{0, 0, 10, NAN}, {}},
      {{-INFINITY, 0, INFINITY, 1}, {}},           // the sum is NaN
      {{0, 0, INFINITY, 1}, {R{0, 0, 30001, 2}}},  // cut to what a window can have
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input_rects_for({c.rect}), c.pixels)
        << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h;
  }
  // Each rectangle adds its own area, in order.
  EXPECT_EQ(input_rects_for({{0, 0, 1, 1}, {NAN, 0, 1, 1}, {5, 5, 1, 1}}),
            (std::vector<R>{R{0, 0, 2, 2}, R{5, 5, 2, 2}}));
}

TEST(ReadHitRects, AcceptsObjectsAndFourNumberArrays) {
  // Both forms may be mixed in one list, and an unknown key such as note is ignored rather than
  // refused.
  auto rects = read_hit_rects(json::parse(R"([{"x":1,"y":2,"w":3,"h":4,"note":"kept out"},
                                               [5.5,6,7,8]])"));
  ASSERT_TRUE(rects) << rects.error();
  ASSERT_EQ(rects->size(), 2u);
  EXPECT_EQ((*rects)[0].h, 4);
  EXPECT_EQ((*rects)[1].x, 5.5);
  EXPECT_EQ((*rects)[1].h, 8);
}

TEST(ReadHitRects, RejectsMalformedLists) {
  // Each message is only a part of the expected error, since the check below searches for it
  // inside the full text.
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
  // Rectangle i starts at i * 100, so the x of the last one kept tells how many were taken: the
  // eighth is at 700. Its width of 10 becomes 11 pixels because both edges count.
  for (int i = 0; i < 10; ++i) ten.push_back({i * 100, 0, 10, 10});
  EXPECT_TRUE(call(fake, "pet_hit_rects", {{"rects", ten}}).ok);
  // A copy, not a reference: the checks after each bad call compare the live list with this one.
  const auto kept = input_of(fake, "pet");
  ASSERT_EQ(kept.size(), MAX_HIT_RECTS);
  EXPECT_EQ(kept.back(), (shell::InputRect{700, 0, 11, 11}));  // the ninth and tenth are dropped

  // The four bad inputs are an array that is too short, an object without w and h, no rects key at
  // all, and a null list. Each must be refused as a whole.
  for (const json& bad : {json{{"rects", {{1, 2, 3}}}}, json{{"rects", {{{"x", 1}, {"y", 1}}}}},
                          json::object(), json{{"rects", nullptr}}}) {
    auto r = call(fake, "pet_hit_rects", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.value.get<std::string>().find("invalid args `rects` for command `pet_hit_rects`"),
              std::string::npos)
        << r.value;
    EXPECT_EQ(input_of(fake, "pet"), kept);
  }

  // Each window has its own list; an empty list is valid.
  EXPECT_TRUE(call(fake, "visitor_hit_rects", {{"rects", {{0, 0, 5, 5}}}}).ok);
  EXPECT_TRUE(call(fake, "pet_hit_rects", {{"rects", json::array()}}).ok);
  EXPECT_TRUE(input_of(fake, "pet").empty());
  EXPECT_EQ(input_of(fake, "visitor"), (std::vector<shell::InputRect>{{0, 0, 6, 6}}));

  // Without its window the page's list is still taken.
  fake.windows.windows.erase("visitor");
  EXPECT_TRUE(call(fake, "visitor_hit_rects", {{"rects", {{0, 0, 5, 5}}}}).ok);
}

TEST(HitRectCommands, PetDragStoresTheFlag) {
  test::FakePlatform fake;
  EXPECT_TRUE(call(fake, "pet_drag", {{"active", true}}).value.is_null());
  EXPECT_TRUE(fake.app.state->pet_dragging.load());
  EXPECT_TRUE(call(fake, "pet_drag", {{"active", false}}).ok);
  EXPECT_FALSE(fake.app.state->pet_dragging.load());
  // The number 1 is not accepted in place of a boolean.
  EXPECT_FALSE(call(fake, "pet_drag", {{"active", 1}}).ok);
}

}  // namespace
}  // namespace mv
