// What the launcher decides when its window is asked to close or a run ends.
#include <gtest/gtest.h>

#include "app/options.h"
#include "app/run_state.h"
#include "ui/window_events.h"

namespace {
struct WindowEventsTest : ::testing::Test {
  Options saved = LaunchOptions;
  void TearDown() override {
    LaunchOptions = saved;
    CancelRequested = false;
    SetStatus(StatusReady, L"", -1.0);
  }
};
}  // namespace

TEST_F(WindowEventsTest, ClosingIsRefusedOnlyWhileFilesAreReplaced) {
  const struct {
    StatusCode status;
    bool closes;
  } cases[] = {{StatusConnecting, true}, {StatusChecking, true}, {StatusDownloading, true}, {StatusWaiting, true},
               {StatusApplying, false},  {StatusReady, true},    {StatusFailed, true},      {StatusStarting, true}};
  for (const auto& c : cases) {
    SetStatus(c.status, L"text", -1.0);
    CancelRequested = false;
    EXPECT_EQ(CloseRequested(), c.closes) << c.status;
    // A close that goes ahead asks the running work to stop; a refused one leaves it alone.
    EXPECT_EQ(CancelRequested.load(), c.closes) << c.status;
  }
}

TEST_F(WindowEventsTest, AFinishedRunClosesTheWindowAfterASelfUpdateOrInAutoMode) {
  const struct {
    bool auto_mode;
    int result;
    bool closes;
  } cases[] = {{false, 0, false}, {false, 3, false}, {false, 8, false}, {false, 10, true},
               {true, 0, true},   {true, 3, true},   {true, 10, true}};
  for (const auto& c : cases) {
    LaunchOptions.AutoMode = c.auto_mode;
    RedrawRequested = false;
    EXPECT_EQ(UpdateDone(c.result), c.closes) << c.auto_mode << " " << c.result;
    EXPECT_EQ(RedrawRequested.load(), !c.closes) << "a window that stays is repainted";
    EXPECT_FALSE(CancelRequested.load()) << "a run that ended needs no stop";
  }
}
