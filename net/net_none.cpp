// The network layer above the socket buffers is not built yet. A subsystem not built yet has
// one strong stub file that says what absent means; the real subsystem replaces it in the
// build when it lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no socket exists, so nobody listens on the netlink family, no device has
// the class "net", no socket may use the memory reserves, and a socket node opened through
// the file system gets no operations, like any other inode that has none. With no sock, no
// destination entry, no IPsec path and no connection tracking, no buffer can hold one: the
// reference operations on them are never reached with a record, and an error report finds
// no queue to go to.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/net/net.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/socket.h>

namespace kernel {

int memalloc_socks;

const file_operations bad_sock_fops = {};

bool
uevent_netlink_has_listeners()
{
	return false;
}

int
uevent_netlink_broadcast(kobject *, const char *, size_t)
{
	return -ESRCH;
}

unsigned
net_device_ifindex(const device *)
{
	return 0;
}

void
dst_hold(dst *)
{
}

void
dst_release(dst *)
{
}

void
__secpath_destroy(skb_counted *)
{
}

void
nf_conntrack_destroy(skb_counted *)
{
}

void
skb_set_owner_w(sk_buff *, struct sock *)
{
}

int
sock_queue_err_skb(struct sock *, sk_buff *)
{
	return -ENOMEM;
}

u32
sock_tstamp_key(const struct sock *, const sk_buff *)
{
	return 0;
}

} // namespace kernel
