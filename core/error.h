// The service's error type.
//
// Every failure that the service itself raises is an Error (or a subclass):
// an exception that carries a message text a pharmacy's support technician
// can act on. Where a failure is caught, its message text is written to the
// log unchanged. Any std::exception counts as carrying a message text.
#pragma once

#include <stdexcept>
#include <string>

namespace veltramonde {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace veltramonde
