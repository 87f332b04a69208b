// The network layer above the socket buffers is not built yet. A subsystem not built yet has
// one strong stub file that says what absent means; the real subsystem replaces it in the
// build when it lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no device has a busy-poll operation, so there is nothing to spin on. With
// no filter layer no sock has a filter and none can be attached (no program passes a checker that
// is not there); with no IPsec path, no buffer can hold one: its reference
// operation is never reached with a record.
#include <kernel/errno.h>
#include <kernel/net/net.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/request_sock.h>
#include <kernel/net/sch_generic.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/sock_mem.h>
#include <kernel/net/sock_options.h>

namespace kernel {

void
__secpath_destroy(skb_counted *)
{
}

int
sk_filter(sock *, sk_buff *)
{
	return 0;
}

int
sk_attach_filter(const sock_fprog_user *, sock *)
{
	return -EINVAL;
}

int
sk_detach_filter(sock *)
{
	return -ENOENT;
}

int
sk_filter_copy_to_user(sock *, user_ptr<void>, unsigned)
{
	return 0;
}

int
napi_busy_poll(napi *)
{
	return -1;
}

} // namespace kernel
