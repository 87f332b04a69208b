// The network layer above the socket buffers is not built yet. A subsystem not built yet has
// one strong stub file that says what absent means; the real subsystem replaces it in the
// build when it lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no device has a busy-poll operation, so there is nothing to spin on.
#include <kernel/errno.h>
#include <kernel/net/core/net.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>

namespace kernel {

int
napi_busy_poll(napi *)
{
	return -1;
}

} // namespace kernel
