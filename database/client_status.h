// ClientStatus: a status object of the Firebird client library with the
// wrapper that the client's methods take (pass `&status`). Check() raises
// what the last call reported as a DatabaseError; the object is disposed on
// scope exit.
//
// For the database layer's own sources: it needs the client's headers.
#pragma once

#include <firebird/Interface.h>

#include "database/connection.h"

namespace veltramonde {

class ClientStatus {
 public:
  ClientStatus() : raw_(Firebird::fb_get_master_interface()->getStatus()), wrapper_(raw_) {}
  ~ClientStatus() { raw_->dispose(); }
  ClientStatus(const ClientStatus&) = delete;
  ClientStatus& operator=(const ClientStatus&) = delete;

  Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
  bool Failed() const { return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
  void Check() { Connection::CheckStatus(&wrapper_); }

 private:
  Firebird::IStatus* raw_;
  Firebird::CheckStatusWrapper wrapper_;
};

}  // namespace veltramonde
