/*
 * Ends a bounded wait by throwing Interrupted with the reason that applies.
 */
#include "base/wait.hpp"

namespace quarvel {

void Bound::check() const {
  // A stop request is checked first, so when both hold the reason given is Stop.
  if (stop.stop_requested()) throw Interrupted(Interrupted::Reason::Stop);
  if (expired()) throw Interrupted(Interrupted::Reason::Deadline);
}

}  // namespace quarvel
