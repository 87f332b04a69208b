// Network messages are never limited and warnings are on, so that every message path runs.
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>

namespace kernel {

int net_msg_warn = 1;

int
net_ratelimit()
{
	return 1;
}

} // namespace kernel
