// A second library of the framework as a host loads it: the wire built in, its session record
// exported under the common name, and two entry points for the test.
#include "plugin/wire/wire_session.h"

extern "C" __attribute__((visibility("default"))) void* vesk_wire_peer_found() {
  return &vesk::plugin::wire::wire_session_find();
}
extern "C" __attribute__((visibility("default"))) const void* vesk_wire_peer_token() {
  return vesk::plugin::wire::wire_owner_token();
}
