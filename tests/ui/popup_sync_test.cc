// Pop-ups closed in one page close in every page, and take the name of the
// notification whose run posted them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "ui/ui_events.h"

namespace vlm {
namespace {

using Json = nlohmann::json;

std::vector<UiEvent> Named(UiEvents& events, const std::string& name) {
  std::vector<UiEvent> found;
  for (const UiEvent& event : events.Events()) {
    if (event.name == name) found.push_back(event);
  }
  return found;
}

TEST(UiEventsPopups, ARunNamesThePopUpsItPostedOnItsThread) {
  UiEvents events;
  events.PostPopAlert("", "first");
  events.PostPopAlert("", "second");
  // Another worker's pop-up belongs to another run.
  std::thread([&events] { events.PostPopAlert("", "elsewhere"); }).join();
  events.TitlePopupsOfThisRun("Kettle <price>");
  events.TitlePopupsOfThisRun("Nothing posted since");

  const std::vector<UiEvent> popups = Named(events, "popup");
  ASSERT_EQ(popups.size(), 3u);
  EXPECT_EQ(Json::parse(popups[0].data)["title"], "Kettle <price>");
  EXPECT_EQ(Json::parse(popups[1].data)["title"], "Kettle <price>");
  EXPECT_FALSE(Json::parse(popups[2].data).contains("title"));
  const std::vector<UiEvent> titled = Named(events, "titled");
  ASSERT_EQ(titled.size(), 1u);
  const Json data = Json::parse(titled[0].data);
  EXPECT_EQ(data["title"], "Kettle <price>");
  EXPECT_EQ(data["keys"].size(), 2u);
}

TEST(UiEventsPopups, ClosedOnesAreToldToEveryPageAndNotHandedOutAgain) {
  UiEvents events;
  events.PostPopAlert("", "one");
  events.PostPopAlert("", "two");
  events.PostPopAlert("", "three");
  const std::string one = events.instance() + "-1";
  events.ClosePopups({one, "not-a-key", "other-2"});
  EXPECT_EQ(events.ClosedPopups(), std::vector<std::string>{one});
  ASSERT_EQ(Named(events, "closed").size(), 1u);
  EXPECT_EQ(Json::parse(Named(events, "closed")[0].data)["keys"], Json::array({one}));
  // Closing it again tells nobody anything new.
  events.ClosePopups({one});
  EXPECT_EQ(Named(events, "closed").size(), 1u);

  // A page that opens now gets only the two still open.
  UiEvents::Opened opened = events.OpenStream("");
  ASSERT_EQ(opened.events.size(), 2u);
  EXPECT_EQ(opened.events[0].seq, 2u);
  events.CloseStream(opened.stream);

  events.ClosePopups({}, true);
  EXPECT_EQ(events.ClosedPopups().size(), 3u);
  EXPECT_EQ(Json::parse(Named(events, "closed")[1].data)["keys"].size(), 2u);
}

TEST(UiEventsPopups, ClosedKeysGoWithTheEventsTheQueueNoLongerKeeps) {
  UiEventsOptions options;
  options.max_events = 3;
  UiEvents events(options);
  events.PostPopAlert("", "one");
  events.ClosePopups({events.instance() + "-1"});
  events.PostPopAlert("", "two");
  events.PostPopAlert("", "three");
  EXPECT_TRUE(events.ClosedPopups().empty());
}

}  // namespace
}  // namespace vlm
