#pragma once
// Where a connection's server session stands in its life, and the steps it
// may take from there. Everything one answer depends on goes in one sync
// group or one transaction, because a transaction-pooling proxy may run each
// sync group that ends outside a transaction on another server session:
//
//   statement:  [settings, statement] sync
//                 kIdle -> kSettings -> kStatement -> kSync -> kIdle
//   COPY:       [BEGIN, settings, parse, describe] sync, COPY, COMMIT
//                 kIdle -> kDescribe -> kTransaction -> kCopy -> kTransaction
//                       -> kEnding -> kIdle
//   give back:  [DISCARD ALL] sync, sent at once, its answer read lazily
//                 kIdle -> kReset -> kIdle
//   statement queued behind the reset: [DISCARD ALL, settings, statement]
//               sync; a refused reset makes the server skip the rest of the
//               group, so nothing runs on a session that was not reset
//                 kReset -> kGate -> kSettings -> kStatement -> kSync -> kIdle
//
// Any step may end in kBroken, after which the connection is only closed.

#include <cstdint>

namespace dbpg::postgres::driver::session {

class SessionState {
 public:
  enum class Step : std::uint8_t {
    kIdle,         // nothing under way, outside a transaction
    kReset,        // the reset's answer comes first
    kGate,         // the reset repeated at the head of a statement's group
    kSettings,     // the settings' answer ahead of a statement's
    kStatement,    // the statement's results
    kSync,         // the statement ended; its sync point comes next
    kDescribe,     // the transaction's opening group: BEGIN, settings, describe
    kTransaction,  // inside the transaction, nothing under way
    kCopy,         // COPY data and the COPY's outcome
    kEnding,       // COMMIT or ROLLBACK under way
    kBroken,       // given up
  };

  [[nodiscard]] Step Now() const { return step_; }
  [[nodiscard]] bool Broken() const { return step_ == Step::kBroken; }

  // May serve another request: idle, or only its reset under way.
  [[nodiscard]] bool Reusable() const {
    return !refused_ && (step_ == Step::kIdle || (step_ == Step::kReset && !queued_));
  }

  // Each step returns false when it may not follow the current one.
  bool ResetSent() { return Move(Step::kIdle, Step::kReset); }
  bool StatementSent();
  bool ResetAnswered();
  bool GateAnswered() { return Move(Step::kGate, Step::kSettings); }
  bool SettingsAnswered() { return Move(Step::kSettings, Step::kStatement); }
  bool StatementEnded() { return Move(Step::kStatement, Step::kSync); }
  bool Synced() { return Move(Step::kSync, Step::kIdle); }
  bool DescribeSent() { return Move(Step::kIdle, Step::kDescribe); }
  bool Described() { return Move(Step::kDescribe, Step::kTransaction); }
  bool CopySent() { return Move(Step::kTransaction, Step::kCopy); }
  bool CopyEnded() { return Move(Step::kCopy, Step::kTransaction); }
  bool EndSent() { return Move(Step::kTransaction, Step::kEnding); }
  bool Ended() { return Move(Step::kEnding, Step::kIdle); }
  // Returns whether it was broken already.
  bool Break() {
    const bool was = step_ == Step::kBroken;
    step_ = Step::kBroken;
    return was;
  }

  // The server answered the reset with an error: the session cannot be wiped.
  void ResetRefused() { refused_ = true; }
  [[nodiscard]] bool Refused() const { return refused_; }

 private:
  bool Move(Step from, Step to) {
    if (step_ != from) return false;
    step_ = to;
    return true;
  }

  Step step_ = Step::kIdle;
  bool queued_ = false;  // a statement waits behind the reset
  bool refused_ = false;
};

inline bool SessionState::StatementSent() {
  if (step_ == Step::kReset && !queued_) return queued_ = true;
  return Move(Step::kIdle, Step::kSettings);
}

inline bool SessionState::ResetAnswered() {
  if (step_ != Step::kReset) return false;
  step_ = queued_ ? Step::kGate : Step::kIdle;
  queued_ = false;
  return true;
}

}  // namespace dbpg::postgres::driver::session
