// A library of another build that exports the wire session symbol with a record of the right size
// whose header names a binary interface no build has, so no plug-in library may use it. The tests
// rewrite its header to try every field.
#include "plugin/wire/wire_session.h"

extern "C" {
__attribute__((visibility("default"))) vesk::plugin::wire::ZintraWireSession ZINTRA_WIRE_SESSION_0_1_0 = {
    vesk::plugin::wire::kWireSessionMagic,
    vesk::plugin::wire::kWireSessionVersion,
    sizeof(vesk::plugin::wire::ZintraWireSession),
    0,
    0x0123456789ABCDEFull,
    PTHREAD_MUTEX_INITIALIZER,
    0,
    0,
    nullptr};
}
