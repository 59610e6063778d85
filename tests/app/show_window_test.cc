/*
 * Tests the answer to a request to show the main window and the attempt to open that window.
 * ShowAnswer prints the address with its key, and AddressWithoutKey takes the key back out.
 * ShowMainWindow always prints the answer. It starts a detached xdg-open on the keyless address
 * only when a desktop display is set. A recording starter and a lookup over a fixed map replace
 * process starting and the real environment.
 */
#include "app/show_window.h"

#include <gtest/gtest.h>

#include <map>

namespace vlm {
namespace {

// Keeps each request so the test can check its program, arguments and detached flag. Returning
// false means ShowMainWindow never gets a process back.
class RecordingStarter : public ProcessStarter {
 public:
  bool Start(const StartRequest& request, std::unique_ptr<Process>*, std::string*) override {
    started.push_back(request);
    return false;  // as if xdg-open were missing: nothing more happens
  }
  std::vector<StartRequest> started;
};

TEST(ShowWindow, PrintsTheKeyAndOpensTheAddressWithoutItOnADesktop) {
  const std::string answer = ShowAnswer("http://127.0.0.1:8123/?token=secret-key");
  EXPECT_EQ(answer, "Main window: http://127.0.0.1:8123/?token=secret-key\n");
  EXPECT_EQ(AddressWithoutKey(answer), "http://127.0.0.1:8123/");
  EXPECT_EQ(ShowAnswer(""), "");
  EXPECT_EQ(AddressWithoutKey(""), "");

  // An empty DISPLAY counts as no desktop. Only a non-empty DISPLAY or WAYLAND_DISPLAY leads to
  // exactly one start request.
  struct Case {
    std::map<std::string, std::string> environment;
    bool opened;
  };
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
  };
  for (const Case& c : cases) {
    RecordingStarter starter;
    // Passed to ShowMainWindow in place of the real environment. A name not in the case's map
    // yields nullptr, as getenv does for an unset variable.
    const auto environment = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    // Standard output is captured so the test can check that the answer is printed in every case,
    // whether or not an opener is started.
    testing::internal::CaptureStdout();
    ShowMainWindow(answer, environment, starter);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), answer);
    ASSERT_EQ(starter.started.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(starter.started[0].program, "xdg-open");
      // Command lines are visible to every account: never the key.
      EXPECT_EQ(starter.started[0].arguments, std::vector<std::string>{"http://127.0.0.1:8123/"});
      EXPECT_TRUE(starter.started[0].detached);
    }
  }
}

}  // namespace
}  // namespace vlm
