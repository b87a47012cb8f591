// The staged alarms of a device: the value alarm CTempAlarm and the communication alarm
// CCommAlarm over the common state machine CAlarm.
//
// States: 0 normal, 1 condition seen, 2 stage 1, 3 stage 2. Once the condition holds, the
// alarm goes to state 1 and then, counted from the latest evaluation that found the
// condition absent, to stage 1 and stage 2 after the two intervals. Every change to state
// 1, 2 or 3 and every return from 2 or 3 to normal is handed to the notifier.
//
// Threads: Check runs on the sampling thread and takes no lock. Readers on other threads
// (the status snapshot) must hold the same lock as the caller of Check (the device's lock)
// to see one evaluation's fields.
#pragma once

#include <cstdint>
#include <string>

#include "server/alarm_event.h"

class CAlarmLogger;

class CAlarm {
 public:
  // State 0, no notifier, start and last change 0.
  CAlarm(const std::string& name, int stage1_interval, int stage2_interval);
  virtual ~CAlarm() = default;
  CAlarm(const CAlarm&) = default;
  CAlarm& operator=(const CAlarm&) = default;

  // Runs one evaluation with the device's last good value and the time of its last good
  // reading (0 when it has had none: the alarm then goes to state 0 and nothing else
  // changes). Reads the current time. True while the condition holds (states 1 to 3).
  // After the clock was set back, a reading time in the future counts as taken at the first
  // evaluation that saw it in the future, and a stage timer origin in the future as now.
  bool Check(float value, int64_t reading_time);

  // The logger that records changes; not owned, may be null (changes are then not recorded).
  void SetNotifier(CAlarmLogger* notifier) { notifier_ = notifier; }

  // The alarm's name, state and last-change time as an event without a device.
  CAlarmEvent Snapshot() const;

  int GetStage1Interval() const { return stage1_interval_; }
  int GetStage2Interval() const { return stage2_interval_; }

 protected:
  // True when the alarm's condition holds for the device's last value and reading time.
  virtual bool Condition(float value, int64_t reading_time) const = 0;

 private:
  // Sets the state and the last-change time and tells the notifier.
  void Record(int state, int64_t now);
  // `reading_time`, or for one in the future the time the clock step was noticed.
  int64_t CountedReadingTime(int64_t reading_time, int64_t now);

  int state_ = 0;
  std::string name_;
  CAlarmLogger* notifier_ = nullptr;
  int stage1_interval_ = 0;
  int stage2_interval_ = 0;
  int64_t start_ = 0;
  int64_t last_change_ = 0;
  // The future reading time last seen and when it was first seen.
  int64_t stepped_reading_time_ = 0;
  int64_t step_noticed_ = 0;
};

// Holds when the last good reading is more than the time-out old (never before the first).
class CCommAlarm : public CAlarm {
 public:
  // "Comm" with 600 and 1200 s and a time-out of 600 s, until the device configures it.
  CCommAlarm();
  CCommAlarm(int stage1_interval, int stage2_interval, int timeout);

  int GetTimeout() const { return timeout_; }

 protected:
  bool Condition(float value, int64_t reading_time) const override;

 private:
  int timeout_;
};

// Holds when the value lies outside [low limit, high limit] or is not a number.
class CTempAlarm : public CAlarm {
 public:
  // "Value" with both intervals and both limits 0, until the device configures it.
  CTempAlarm();
  CTempAlarm(int stage1_interval, int stage2_interval, float low_limit, float high_limit);

  float GetHighLimit() const { return high_limit_; }
  float GetLowLimit() const { return low_limit_; }

 protected:
  bool Condition(float value, int64_t reading_time) const override;

 private:
  float high_limit_;
  float low_limit_;
};
