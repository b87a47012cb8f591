#include "server/alarm.h"

#include <cmath>

#include "platform/clock.h"
#include "server/alarm_logger.h"

CAlarm::CAlarm(const std::string& name, int stage1_interval, int stage2_interval)
    : name_(name), stage1_interval_(stage1_interval), stage2_interval_(stage2_interval) {}

void CAlarm::Record(int state, int64_t now) {
  state_ = state;
  last_change_ = now;
  if (notifier_ != nullptr) notifier_->Notify(*this);
}

bool CAlarm::Check(float value, int64_t reading_time) {
  if (reading_time == 0) {
    state_ = 0;
    return false;
  }
  const int64_t now = platform::NowSeconds();
  reading_time = CountedReadingTime(reading_time, now);
  // A timer origin in the future is a clock set back too: count the stages from now.
  if (start_ > now) start_ = now;
  if (Condition(value, reading_time)) {
    if (state_ == 0) {
      Record(1, now);
      if (start_ == 0) start_ = now;
      return true;
    }
    // Stage 2 is tested first, so evaluations further apart than the stage 2 interval jump
    // from state 1 straight to state 3.
    const int64_t elapsed = now - start_;
    int next_state = state_;
    if (elapsed >= stage2_interval_) {
      next_state = 3;
    } else if (elapsed >= stage1_interval_) {
      next_state = 2;
    }
    if (next_state != state_) Record(next_state, now);
    return true;
  }
  // The stage timer restarts at every evaluation that finds the condition absent.
  if (state_ == 2 || state_ == 3) {
    start_ = now;
    Record(0, now);
  }
  state_ = 0;
  last_change_ = now;
  start_ = now;
  return false;
}

int64_t CAlarm::CountedReadingTime(int64_t reading_time, int64_t now) {
  if (reading_time <= now) return reading_time;
  // Noticed anew for another reading time, or after a further step back.
  if (stepped_reading_time_ != reading_time || step_noticed_ > now) {
    stepped_reading_time_ = reading_time;
    step_noticed_ = now;
  }
  return step_noticed_;
}

CAlarmEvent CAlarm::Snapshot() const { return CAlarmEvent(name_, state_, last_change_); }

CCommAlarm::CCommAlarm() : CCommAlarm(600, 1200, 600) {}

CCommAlarm::CCommAlarm(int stage1_interval, int stage2_interval, int timeout)
    : CAlarm("Comm", stage1_interval, stage2_interval), timeout_(timeout) {}

bool CCommAlarm::Condition(float, int64_t reading_time) const {
  return reading_time != 0 && platform::NowSeconds() - reading_time > timeout_;
}

CTempAlarm::CTempAlarm() : CTempAlarm(0, 0, 0.0f, 0.0f) {}

CTempAlarm::CTempAlarm(int stage1_interval, int stage2_interval, float low_limit,
                       float high_limit)
    : CAlarm("Value", stage1_interval, stage2_interval),
      high_limit_(high_limit),
      low_limit_(low_limit) {}

bool CTempAlarm::Condition(float value, int64_t) const {
  return std::isnan(value) || value < low_limit_ || value > high_limit_;
}
