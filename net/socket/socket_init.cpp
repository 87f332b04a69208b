// The socket layer's start at the "core" level: /proc/sys/net first, then, before anything
// can allocate a socket buffer, the two head caches, then the socket nodes' cache and the
// internal sockfs mount every socket lives on, and last netfilter.
#include <kernel/init/initcall.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <lib/compiler.h>

#include "socket_internal.h"

namespace kernel {

namespace {

__init int
socket_layer_init()
{
	int err = net_sysctl_root_init();
	if (err)
		return err;
	skb_caches_init();
	err = sockfs_setup();
	if (err)
		return err;
	return netfilter_boot_setup();
}

core_initcall(socket_layer_init);

} // namespace

} // namespace kernel
