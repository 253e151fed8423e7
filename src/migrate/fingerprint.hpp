#pragma once
// An order-independent digest of a live schema: the diff tab keeps it while the
// user reviews a script, and the apply refuses when the database has drifted.
#include <string>

#include "introspect/schema.hpp"

namespace quarvel {
class CommandTable;
}

namespace quarvel::migrate {

// SHA-256 (64 lower-case hex digits) of the schema's compact JSON text after
// sorting every list whose order the database does not define.
std::string fingerprint(const introspect::Schema& schema);

struct Snapshot {
  introspect::Schema schema;  // exactly as read
  std::string fingerprint;
};

// {"schema":...,"fingerprint":"..."} with no white space.
std::string snapshot_json(const Snapshot& snapshot);

// introspect_with_fingerprint
void register_snapshot_commands(CommandTable& table);

}  // namespace quarvel::migrate
