// The network layer above the socket buffers is not built yet. A subsystem not built yet has
// one strong stub file that says what absent means; the real subsystem replaces it in the
// build when it lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no socket file exists, so nobody listens on the netlink family, nobody
// registered for asynchronous notification, and a socket
// node opened through the file system gets no operations, like any other inode that has
// none. With no filter layer no sock has a filter; with no IPsec path and no connection
// tracking, no buffer can hold one: the reference operations on them are
// never reached with a record. Error reports and their keys wait for the socket options.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/net/net.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/request_sock.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/sock_mem.h>
#include <kernel/net/socket.h>

namespace kernel {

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

void
__secpath_destroy(skb_counted *)
{
}

void
nf_conntrack_destroy(skb_counted *)
{
}

int
sk_filter(sock *, sk_buff *)
{
	return 0;
}

int
sock_wake_async(socket *, int, int)
{
	return -1;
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

// With no receive path there is no polling context to spin on and no device whose
// checksums could be reported.
napi *
napi_by_id(unsigned)
{
	return nullptr;
}

int
napi_busy_poll(napi *)
{
	return -1;
}

void
netdev_rx_csum_fault(net_device *)
{
}

// With no TCP, its setting "tcp_max_syn_backlog" keeps the least value its start-up gives.
int sysctl_max_syn_backlog = 128;

} // namespace kernel
