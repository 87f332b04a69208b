// The socket layer's start at the "core" level: /proc/sys/net first, then, before anything
// can allocate a socket buffer, the two head caches.
#include <kernel/init/initcall.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/skbuff.h>

namespace kernel {

namespace {

int
sock_init()
{
	int err = net_sysctl_root_init();
	if (err)
		return err;
	skb_caches_init();
	return 0;
}

core_initcall(sock_init);

} // namespace

} // namespace kernel
