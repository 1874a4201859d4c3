// Events and pacing timers as the video thread waits on them.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"

TEST(Sync, AWaitReportsTheLowestSignalledObjectAndEventsStayAsSet) {
  WaitObject* a = CreateManualEvent(false);
  WaitObject* b = CreateManualEvent(true);
  ASSERT_TRUE(a && b);
  WaitObject* both[2] = {a, b};
  EXPECT_EQ(WaitForAny(both, 2, 0), 1);
  EXPECT_EQ(WaitForAny(both, 2, 0), 1) << "a manual-reset event stays signalled";
  SignalEvent(a);
  EXPECT_EQ(WaitForAny(both, 2, WaitForever), 0);
  ClearEvent(a);
  ClearEvent(b);
  EXPECT_EQ(WaitForAny(both, 2, 0), WaitTimedOut);
  EXPECT_EQ(WaitForAny(both, 2, 20), WaitTimedOut);
  CloseWaitObject(a);
  CloseWaitObject(b);
  CloseWaitObject(nullptr);
}

TEST(Sync, AnotherThreadsSignalEndsAWaitWithoutTimeLimit) {
  WaitObject* stop = CreateManualEvent(false);
  WaitObject* visible = CreateManualEvent(false);
  std::thread other([visible] { SignalEvent(visible); });
  WaitObject* both[2] = {stop, visible};
  EXPECT_EQ(WaitForAny(both, 2, WaitForever), 1);
  other.join();
  CloseWaitObject(stop);
  CloseWaitObject(visible);
}

TEST(Sync, AnArmedTimerSignalsOnceAndTheWaitTakesTheSignal) {
  for (bool high_resolution : {true, false}) {
    WaitObject* stop = CreateManualEvent(false);
    WaitObject* timer = CreatePacingTimer(high_resolution);
    ASSERT_NE(timer, nullptr) << high_resolution;
    WaitObject* both[2] = {stop, timer};
    EXPECT_EQ(WaitForAny(both, 2, 0), WaitTimedOut) << "not armed yet";
    ASSERT_TRUE(ArmTimer(timer, 20000));  // 2 ms
    EXPECT_EQ(WaitForAny(both, 2, WaitForever), 1);
    EXPECT_EQ(WaitForAny(both, 2, 0), WaitTimedOut) << "the wait took the timer's signal";
    ASSERT_TRUE(ArmTimer(timer, 10000000));  // 1 s: the stop comes first
    SignalEvent(stop);
    EXPECT_EQ(WaitForAny(both, 2, WaitForever), 0);
    CloseWaitObject(timer);
    CloseWaitObject(stop);
  }
}
