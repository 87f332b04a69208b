// The IPsec block of the one namespace, set up with the IPv4 glue.
#include <kernel/net/net_namespace.h>
#include <kernel/net/xfrm4.h>
#include <kernel/printk/panic.h>

#include "xfrm4_private.h"

namespace kernel {

xfrm_net xfrm_init_net;

void
xfrm4_namespace_init()
{
	if (xfrm_secpath_init() || xfrm_net_init(&xfrm_init_net))
		panic("IPsec: no memory for the namespace's tables\n");
}

net_namespace *
xfrm_net_namespace(xfrm_net *)
{
	return &init_net;
}

} // namespace kernel
