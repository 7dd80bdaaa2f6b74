// ClientStatus: a status object of the Firebird client library with the
// wrapper that the client's methods take (pass `status.Wrapper()`). Check()
// raises what the last call reported as a DatabaseError; the object is
// disposed on scope exit.
//
// For the database layer's own sources: it needs the client's headers.
#pragma once

#include <firebird/Interface.h>

#include "database/firebird_master.h"

namespace veltramonde {

// Raises the DatabaseError that `status` holds, if it holds an error: the
// client's error text (its lines joined with "\n") as the message, the status
// codes kept.
void CheckStatus(Firebird::IStatus* status);

class ClientStatus {
 public:
  ClientStatus() : raw_(FirebirdMaster()->getStatus()), wrapper_(raw_) {}
  ~ClientStatus() { raw_->dispose(); }
  ClientStatus(const ClientStatus&) = delete;
  ClientStatus& operator=(const ClientStatus&) = delete;

  // What the client's methods take as their status argument.
  Firebird::CheckStatusWrapper* Wrapper() { return &wrapper_; }
  bool Failed() const { return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
  void Check() { CheckStatus(&wrapper_); }

 private:
  Firebird::IStatus* raw_;
  Firebird::CheckStatusWrapper wrapper_;
};

}  // namespace veltramonde
