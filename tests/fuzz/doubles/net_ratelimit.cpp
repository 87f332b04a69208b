// Network messages are never limited, so that every message path runs.
#include <kernel/net/net_utils.h>

namespace kernel {

int
net_ratelimit()
{
	return 1;
}

} // namespace kernel
