// Waiting for the readers of a removed handler: the fuzzers run on one thread with none
// in flight.
#include <kernel/net/dev/dev_rx.h>

namespace kernel {

void
synchronize_net()
{
}

} // namespace kernel
