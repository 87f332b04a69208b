// The IPsec block of the one namespace, set up with the IPv4 glue.
#include <kernel/net/net_namespace.h>
#include <kernel/net/xfrm4.h>
#include <kernel/printk/panic.h>

#include "xfrm4_private.h"

namespace kernel {

namespace {

xfrm_net init_xfrm;

} // namespace

void
xfrm4_namespace_init()
{
	if (xfrm_net_init(&init_xfrm))
		panic("IPsec: no memory for the namespace's tables\n");
}

xfrm_net *
xfrm_net_of(net_namespace *)
{
	return &init_xfrm;
}

net_namespace *
xfrm_net_namespace(xfrm_net *)
{
	return &init_net;
}

} // namespace kernel
