// The answers of the IPv6 parts not built yet (see pending_services.h), each as the
// system stands: no IPsec policies.
#include <kernel/errno.h>
#include <kernel/net/dst.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ipv6_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/skbuff.h>

#include "pending_services.h"

namespace kernel {

bool
xfrm6_policy_check_applies(const sk_buff *skb)
{
	return skb->ipsec_path != nullptr;
}

bool
xfrm6_policy_check(sk_buff *)
{
	return true;
}

} // namespace kernel
