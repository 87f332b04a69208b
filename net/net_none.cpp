// The network layer is not built yet. A subsystem not built yet has one strong stub file
// that says what absent means; the real subsystem replaces it in the build when it lands;
// no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no socket exists, so nobody listens on the netlink family, no device has
// the class "net", no socket may use the memory reserves, and a socket node opened through
// the file system gets no operations, like any other inode that has none. A socket buffer
// is no more than the record the library sees, one linear area without pages, so extending
// it only moves the tail (the caller checked the room).
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/net/net.h>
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

u8 *
skb_put(sk_buff *skb, unsigned int len)
{
	u8 *old_tail = skb->tail;
	skb->tail += len;
	return old_tail;
}

} // namespace kernel
