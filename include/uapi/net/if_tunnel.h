// The parameter block of the IP tunnel devices' ioctls (SIOCADDTUNNEL and the others of the
// device-private range).
#pragma once

#include <kernel/types.h>
#include <uapi/net/if.h>
#include <uapi/net/ip.h>

namespace kernel {

struct ip_tunnel_parm {
	char name[IFNAMSIZ];
	int link;
	u16 i_flags;
	u16 o_flags;
	u32 i_key;
	u32 o_key;
	iphdr iph;		// the outer header's template
};
static_assert(sizeof(ip_tunnel_parm) == 52);

} // namespace kernel
