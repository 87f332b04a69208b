// Fast Open is not built yet. Absent means: no connection is made from a Fast Open SYN, so
// no sock ever holds a Fast Open request to take off at close.
#include <kernel/net/tcp.h>

#include "tcp_life.h"

namespace kernel {

void
tcp_fastopen_detach(sock *)
{
}

} // namespace kernel
