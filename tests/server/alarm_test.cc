/*
 * Drives CTempAlarm and CCommAlarm through their states 0 to 3 under a fake clock, and checks both
 * what Check returns and which changes reach the logger. A value alarm's condition holds when the
 * reading lies outside its limits, and a communication alarm's when the last reading is older than
 * its time-out. A reading time of 0 means no reading yet. The fixture sets the clock before each
 * Check, so a recorded change carries that time, and Recorded parses the yearly log back into
 * changes in write order.
 */
#include "server/alarm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "server/alarm_event.h"
#include "server/alarm_logger.h"
#include "tests/fixtures/temp_home.h"

namespace {

// One recorded state change. The defaulted equality lets whole vectors of changes be compared, and
// operator<< makes a failed comparison print readably.
struct Change {
  std::string alarm;
  int state;
  int64_t time;
  friend bool operator==(const Change&, const Change&) = default;
};

std::ostream& operator<<(std::ostream& out, const Change& change) {
  return out << change.alarm << " state " << change.state << " at " << change.time;
}

// kNormal lies inside the 2 to 8 limits used throughout, and kTooHigh lies above them.
constexpr float kNormal = 5.0f;
constexpr float kTooHigh = 9.0f;

// Alarms with a fake clock and a logger whose recorded changes are read back from the
// yearly alarm log.
class AlarmTest : public ::testing::Test {
 protected:
  static constexpr int64_t kT0 = 1655100000;  // June 2022

  // Changes recorded so far, in order.
  std::vector<Change> Recorded() const {
    std::vector<Change> changes;
    // All tests here stay in the year of kT0, so one yearly log holds every change.
    const std::string log = testing_support::ReadTextFile(GetYearAlarmLogPath(kT0));
    size_t start = 0;
    while (start < log.size()) {
      // The line is split at LF, so each piece keeps its CR. When no LF follows, `end` is npos and
      // substr takes the rest, so an unterminated last line is still parsed. Pieces that fail to
      // parse are skipped.
      const size_t end = log.find('\n', start);
      CAlarmEvent event;
      if (event.ParseLine(log.substr(start, end - start))) {
        changes.push_back({event.GetAlarmName(), event.GetState(), event.GetTime()});
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return changes;
  }

  // The clock is set first because a change is stamped with the clock's time. `reading_time` is
  // passed separately: a communication alarm measures age from it, and 0 stands for no reading.
  bool CheckAt(CAlarm& alarm, int64_t now, float value, int64_t reading_time) {
    clock_.Set(now);
    return alarm.Check(value, reading_time);
  }
  // Evaluates a value alarm with a fresh reading taken now.
  bool CheckValueAt(CAlarm& alarm, int64_t now, float value) {
    return CheckAt(alarm, now, value, now);
  }

  testing_support::TempHome home_;
  platform::FakeClock clock_{kT0};
  platform::ScopedClockForTesting scoped_clock_{clock_};
  CAlarmLogger logger_{"Freezer1", 7};
};

// One table over the state machine: each row brings a value alarm (intervals 3600 and 7200 s,
// limits 2 and 8) to a state with its stage timer started at kT0, then evaluates once more.
TEST_F(AlarmTest, StateMachine) {
  // kHolds evaluates an out-of-limit reading, kAbsent a normal one, and kNoReading a reading time
  // of 0.
  enum Event { kHolds, kAbsent, kNoReading };
  struct Case {
    int from;
    Event event;
    int64_t elapsed;  // seconds after kT0 of the last evaluation
    int to;
    bool recorded;
  };
  const Case cases[] = {
      {0, kHolds, 60, 1, true},
      {1, kHolds, 3599, 1, false},
      {1, kHolds, 3600, 2, true},
      {1, kHolds, 7200, 3, true},
      {2, kHolds, 7199, 2, false},
      {2, kHolds, 7200, 3, true},
      {3, kHolds, 3600, 2, true},   // only when the clock was set back
      {3, kHolds, 7199, 2, true},
      {3, kHolds, 9000, 3, false},
      {3, kHolds, 100, 3, false},   // below stage 1 after the clock went back
      {2, kHolds, 100, 2, false},
      {0, kAbsent, 60, 0, false},
      {1, kAbsent, 3000, 0, false},
      {2, kAbsent, 3700, 0, true},
      {3, kAbsent, 7300, 0, true},
      {1, kNoReading, 3700, 0, false},
      {2, kNoReading, 7300, 0, false},
      {3, kNoReading, 7300, 0, false},
  };
  // Offsets from t0 at which each state is reached: an evaluation at +60 gives state 1, +3600
  // (stage 1) gives 2, and +7200 (stage 2) gives 3. For from 3, the setup evaluates at all three
  // offsets.
  const int64_t reach_times[] = {0, 60, 3600, 7200};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << row++ << ": from " << c.from);
    CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
    alarm.SetNotifier(&logger_);
    // `row` was already incremented for the trace, so t0 ranges from kT0+100000 up to kT0+1800000,
    // which keeps every row in the same year's log.
    const int64_t t0 = kT0 + 100000 * row;  // rows apart, all in the same year's log
    // The normal evaluation at t0 starts the stage timer, so the intervals of every row count from
    // t0.
    ASSERT_FALSE(CheckValueAt(alarm, t0, kNormal));
    for (int state = 1; state <= c.from; ++state) {
      ASSERT_TRUE(CheckValueAt(alarm, t0 + reach_times[state], kTooHigh));
    }
    ASSERT_EQ(alarm.Snapshot().GetState(), c.from);
    const int64_t before_last_change = alarm.Snapshot().GetTime();
    // Counted before the last evaluation, so a row checks whether that evaluation alone appended a
    // change.
    const size_t recorded_before = Recorded().size();

    const int64_t now = t0 + c.elapsed;
    bool result = false;
    switch (c.event) {
      case kHolds: result = CheckValueAt(alarm, now, kTooHigh); break;
      case kAbsent: result = CheckValueAt(alarm, now, kNormal); break;
      case kNoReading: result = CheckAt(alarm, now, kTooHigh, 0); break;
    }
    // Check returns true exactly when the resulting state is not 0.
    EXPECT_EQ(result, c.to != 0);
    const CAlarmEvent snapshot = alarm.Snapshot();
    EXPECT_EQ(snapshot.GetState(), c.to);
    EXPECT_EQ(snapshot.GetAlarmName(), "Value");
    const std::vector<Change> recorded = Recorded();
    if (c.recorded) {
      ASSERT_EQ(recorded.size(), recorded_before + 1);
      // The elapsed times below the last state's reach time simulate a clock set back. Falling
      // from state 1 to 0 is not recorded, while falling from 2 or 3 is.
      EXPECT_EQ(recorded.back(), (Change{"Value", c.to, now}));
    } else {
      EXPECT_EQ(recorded.size(), recorded_before);
    }
    // The last change follows every change and every evaluation that finds the alarm normal;
    // a device without a reading changes nothing but the state.
    const bool follows_now = c.recorded || (c.event == kAbsent);
    // For example, the row {3, kNoReading, 7300} drops to 0 but keeps the last change time from
    // when state 3 was reached at t0+7200.
    EXPECT_EQ(snapshot.GetTime(), follows_now ? now : before_last_change);
  }
}

TEST_F(AlarmTest, NoReadingSinceTheStartKeepsBothAlarmsNormalAndSilent) {
  CCommAlarm comm(600, 1200, 660);
  CTempAlarm value(60, 120, 2.0f, 8.0f);
  comm.SetNotifier(&logger_);
  value.SetNotifier(&logger_);
  for (int i = 0; i < 100; ++i) {
    // Even a reading of 100, far outside the limits, leaves the value alarm normal while no
    // reading has been taken.
    EXPECT_FALSE(CheckAt(comm, kT0 + 600 * i, 0.0f, 0));
    EXPECT_FALSE(CheckAt(value, kT0 + 600 * i, 100.0f, 0));
  }
  for (const CAlarm* alarm : {static_cast<CAlarm*>(&comm), static_cast<CAlarm*>(&value)}) {
    EXPECT_EQ(alarm->Snapshot().GetState(), 0);
    EXPECT_EQ(alarm->Snapshot().GetTime(), 0);
  }
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(AlarmTest, CommunicationTimeOutIsStrict) {
  struct Case {
    int64_t age;
    bool holds;
  };
  // The time-out is strict: an age of exactly 660 is still normal and 661 holds. No notifier is
  // set, so nothing is recorded.
  for (const Case& c : {Case{0, false}, Case{659, false}, Case{660, false}, Case{661, true},
                        Case{100000, true}}) {
    CCommAlarm alarm(600, 1200, 660);
    EXPECT_EQ(CheckAt(alarm, kT0, 0.0f, kT0 - c.age), c.holds) << "age " << c.age;
  }
}

TEST_F(AlarmTest, ValueLimitsAreAllowed) {
  struct Case {
    float value;
    bool holds;
  };
  // Both limits are allowed. NaN and infinity count as out of limits, so a broken reading is not
  // taken as normal.
  const Case cases[] = {{8.0f, false}, {2.0f, false}, {5.0f, false},
                        {8.01f, true}, {1.99f, true}, {-40.0f, true},
                        {std::numeric_limits<float>::quiet_NaN(), true},
                        {std::numeric_limits<float>::infinity(), true}};
  for (const Case& c : cases) {
    CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
    EXPECT_EQ(CheckValueAt(alarm, kT0, c.value), c.holds) << c.value;
  }
}

TEST_F(AlarmTest, StagesCountFromTheLastNormalEvaluation) {
  CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
  alarm.SetNotifier(&logger_);
  ASSERT_FALSE(CheckValueAt(alarm, kT0, kNormal));
  for (int64_t t = kT0 + 60; t <= kT0 + 3 * 3600; t += 60) {
    EXPECT_TRUE(CheckValueAt(alarm, t, kTooHigh));
  }
  // The stages count from the normal evaluation at kT0, not from the first out-of-limit reading at
  // kT0+60. Further evaluations in the same stage record nothing.
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Value", 1, kT0 + 60},
                                             {"Value", 2, kT0 + 3600},
                                             {"Value", 3, kT0 + 7200}}));
}

TEST_F(AlarmTest, ConditionAtTheFirstEvaluationStartsTheTimerThere) {
  CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
  alarm.SetNotifier(&logger_);
  // With no normal evaluation before it, the first evaluation starts the timer and raises state 1
  // at kT0 itself.
  EXPECT_TRUE(CheckValueAt(alarm, kT0, kTooHigh));
  EXPECT_TRUE(CheckValueAt(alarm, kT0 + 3599, kTooHigh));
  EXPECT_TRUE(CheckValueAt(alarm, kT0 + 3600, kTooHigh));
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Value", 1, kT0}, {"Value", 2, kT0 + 3600}}));
}

TEST_F(AlarmTest, EvaluationsWiderThanStageTwoSkipStageOne) {
  CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
  alarm.SetNotifier(&logger_);
  ASSERT_FALSE(CheckValueAt(alarm, kT0, kNormal));
  // The first evaluation after a long gap gives only state 1. The next, 16000 s after the last
  // normal evaluation, is past stage 2, so the alarm goes straight to 3 and state 2 is never
  // recorded.
  EXPECT_TRUE(CheckValueAt(alarm, kT0 + 8000, kTooHigh));
  EXPECT_TRUE(CheckValueAt(alarm, kT0 + 16000, kTooHigh));
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Value", 1, kT0 + 8000}, {"Value", 3, kT0 + 16000}}));
}

TEST_F(AlarmTest, StageTwoShorterThanStageOneNeverReachesStageOne) {
  CTempAlarm alarm(7200, 3600, 2.0f, 8.0f);
  alarm.SetNotifier(&logger_);
  ASSERT_FALSE(CheckValueAt(alarm, kT0, kNormal));
  // With stage 2 shorter than stage 1, the alarm reaches state 3 at +3600 and state 2 never
  // appears.
  for (int64_t t = kT0 + 60; t <= kT0 + 3 * 3600; t += 60) CheckValueAt(alarm, t, kTooHigh);
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Value", 1, kT0 + 60}, {"Value", 3, kT0 + 3600}}));
}

TEST_F(AlarmTest, CommunicationAlarmRunsThroughItsStages) {
  // Time-out of 660 s; the device's last reading was at kT0.
  CCommAlarm alarm(600, 1200, 660);
  alarm.SetNotifier(&logger_);
  // An age of 600 is within the 660 s time-out, so this evaluation is normal, and the stages count
  // from kT0+600.
  EXPECT_FALSE(CheckAt(alarm, kT0 + 600, 4.0f, kT0));
  EXPECT_TRUE(CheckAt(alarm, kT0 + 661, 4.0f, kT0));
  // kT0+600 plus the 600 s stage 1 gives state 2 here, and plus the 1200 s stage 2 gives state 3
  // at kT0+1800.
  EXPECT_TRUE(CheckAt(alarm, kT0 + 1200, 4.0f, kT0));
  EXPECT_TRUE(CheckAt(alarm, kT0 + 1800, 4.0f, kT0));
  // A new reading clears it.
  EXPECT_FALSE(CheckAt(alarm, kT0 + 1860, 4.0f, kT0 + 1850));
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Comm", 1, kT0 + 661},
                                             {"Comm", 2, kT0 + 1200},
                                             {"Comm", 3, kT0 + 1800},
                                             {"Comm", 0, kT0 + 1860}}));
}

// The clock set back an hour while the last reading is recent: the reading counts as taken
// when the step was noticed, so a silent device goes into alarm after its time-out and
// intervals counted from then, and not an hour late.
TEST_F(AlarmTest, CommunicationAlarmCountsFromAClockStepBack) {
  CCommAlarm alarm(600, 1200, 660);
  alarm.SetNotifier(&logger_);
  EXPECT_FALSE(CheckAt(alarm, kT0 + 100, 4.0f, kT0));
  // Set back 3600 s, the clock now lies before the reading at kT0. The reading is then taken as
  // made at this moment, so its age is 0 and the evaluation is normal.
  const int64_t noticed = kT0 + 100 - 3600;
  EXPECT_FALSE(CheckAt(alarm, noticed, 4.0f, kT0));
  EXPECT_FALSE(CheckAt(alarm, noticed + 660, 4.0f, kT0));
  EXPECT_TRUE(CheckAt(alarm, noticed + 661, 4.0f, kT0));
  // Stage 1 counts from the last normal evaluation at noticed+660, so 600 s later the alarm is in
  // state 2.
  EXPECT_TRUE(CheckAt(alarm, noticed + 1260, 4.0f, kT0));
  // A second step back while the reading still lies ahead: counted from that one.
  const int64_t noticed_again = noticed + 1260 - 3600;
  EXPECT_FALSE(CheckAt(alarm, noticed_again, 4.0f, kT0));
  EXPECT_TRUE(CheckAt(alarm, noticed_again + 661, 4.0f, kT0));
  // The last normal evaluation was at noticed_again+660, so stage 2 ends at +1860. An evaluation
  // at +1861 jumps from state 1 to 3.
  EXPECT_TRUE(CheckAt(alarm, noticed_again + 661 + 1200, 4.0f, kT0));
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Comm", 1, noticed + 661},
                                             {"Comm", 2, noticed + 1260},
                                             {"Comm", 0, noticed_again},
                                             {"Comm", 1, noticed_again + 661},
                                             {"Comm", 3, noticed_again + 1861}}));
}

// A stage timer that started after the time the clock was set back to counts from the step.
TEST_F(AlarmTest, StageTimerInTheFutureCountsFromAClockStepBack) {
  CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
  alarm.SetNotifier(&logger_);
  ASSERT_FALSE(CheckValueAt(alarm, kT0, kNormal));
  const int64_t back = kT0 - 3600;
  // The timer started at kT0, which now lies an hour ahead, so it restarts at `back`. State 2
  // follows 3600 s after `back`, not after kT0.
  EXPECT_TRUE(CheckValueAt(alarm, back, kTooHigh));
  EXPECT_TRUE(CheckValueAt(alarm, back + 3599, kTooHigh));
  EXPECT_TRUE(CheckValueAt(alarm, back + 3600, kTooHigh));
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Value", 1, back}, {"Value", 2, back + 3600}}));
}

// An older device file may hold negative value-alarm intervals; the alarm takes them like 0,
// also across a clock set back.
TEST_F(AlarmTest, NegativeIntervalsActLikeZero) {
  // Each run builds its own alarm but writes to the shared yearly log, so it returns only the
  // changes appended since it started, together with each Check result.
  const auto run = [&](int stage1, int stage2) {
    CTempAlarm alarm(stage1, stage2, 2.0f, 8.0f);
    alarm.SetNotifier(&logger_);
    const size_t before = Recorded().size();
    // The steps raise and clear the alarm twice, including one evaluation after the clock is set
    // back an hour and another in the earlier hour.
    const std::pair<int64_t, float> steps[] = {
        {kT0, kNormal},        {kT0 + 60, kTooHigh},   {kT0 + 61, kTooHigh},
        {kT0 + 120, kNormal},  {kT0 + 180, kTooHigh},  {kT0 + 180 - 3600, kTooHigh},
        {kT0 - 3000, kNormal}, {kT0 - 2900, kTooHigh}, {kT0 - 2899, kTooHigh}};
    std::vector<bool> results;
    for (const auto& [now, value] : steps) results.push_back(CheckValueAt(alarm, now, value));
    const std::vector<Change> all = Recorded();
    return std::pair{results, std::vector<Change>(all.begin() + before, all.end())};
  };
  const auto zero = run(0, 0);
  // With both intervals 0, the second out-of-limit evaluation is already past both stages and goes
  // from 1 straight to 3.
  EXPECT_EQ(zero.second, (std::vector<Change>{{"Value", 1, kT0 + 60},
                                              {"Value", 3, kT0 + 61},
                                              {"Value", 0, kT0 + 120},
                                              {"Value", 1, kT0 + 180},
                                              {"Value", 3, kT0 + 180 - 3600},
                                              {"Value", 0, kT0 - 3000},
                                              {"Value", 1, kT0 - 2900},
                                              {"Value", 3, kT0 - 2899}}));
  for (const auto& [stage1, stage2] :
       {std::pair{-30, -7}, std::pair{-30, 0}, std::pair{0, -1}, std::pair{INT_MIN, INT_MIN}}) {
    SCOPED_TRACE(std::to_string(stage1) + " " + std::to_string(stage2));
    // Each negative pair, down to INT_MIN, must give the same results and the same recorded
    // changes as 0 and 0.
    EXPECT_EQ(run(stage1, stage2), zero);
  }
}

TEST_F(AlarmTest, WithoutNotifierStatesChangeAndNothingIsRecorded) {
  CTempAlarm alarm(3600, 7200, 2.0f, 8.0f);
  ASSERT_FALSE(CheckValueAt(alarm, kT0, kNormal));
  EXPECT_TRUE(CheckValueAt(alarm, kT0 + 60, kTooHigh));
  EXPECT_EQ(alarm.Snapshot().GetState(), 1);
  EXPECT_TRUE(CheckValueAt(alarm, kT0 + 7200, kTooHigh));
  EXPECT_EQ(alarm.Snapshot().GetState(), 3);
  // Without a notifier, the last change time still follows each state change.
  EXPECT_EQ(alarm.Snapshot().GetTime(), kT0 + 7200);
  EXPECT_FALSE(CheckValueAt(alarm, kT0 + 7260, kNormal));
  EXPECT_EQ(alarm.Snapshot().GetState(), 0);
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(AlarmTest, ConfiguredAlarmAssignedOverADefaultOne) {
  CTempAlarm value;
  CCommAlarm comm;
  // A default-constructed communication alarm uses intervals of 600 and 1200, and each kind
  // carries its own alarm name.
  EXPECT_EQ(comm.GetStage1Interval(), 600);
  EXPECT_EQ(comm.GetStage2Interval(), 1200);
  EXPECT_EQ(comm.Snapshot().GetAlarmName(), "Comm");
  EXPECT_EQ(value.Snapshot().GetAlarmName(), "Value");

  value = CTempAlarm(300, 900, -20.0f, -10.0f);
  // The notifier is set after the assignment, so the assigned alarm is the one that records.
  value.SetNotifier(&logger_);
  EXPECT_EQ(value.GetStage1Interval(), 300);
  EXPECT_EQ(value.GetStage2Interval(), 900);
  EXPECT_EQ(value.GetLowLimit(), -20.0f);
  EXPECT_EQ(value.GetHighLimit(), -10.0f);
  EXPECT_FALSE(CheckValueAt(value, kT0, -15.0f));
  // With the assigned limits of -20 to -10, a reading of -15 is normal and -5 is too high, giving
  // one state-1 change.
  EXPECT_TRUE(CheckValueAt(value, kT0 + 60, -5.0f));
  EXPECT_EQ(Recorded(), (std::vector<Change>{{"Value", 1, kT0 + 60}}));
}

}  // namespace
