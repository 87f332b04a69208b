// The IPsec framework of a fuzzed receive path: a namespace without policies, so every
// packet passes the inbound check, which therefore is never entered.
#include <cstdio>
#include <cstdlib>

#include <kernel/net/xfrm/xfrm4.h>

namespace kernel {

int
__xfrm_policy_check(xfrm_net *, sock *, int, sk_buff *, u16)
{
	std::fprintf(stderr, "fuzz: an IPsec check without policies or a security path\n");
	std::abort();
}

} // namespace kernel
