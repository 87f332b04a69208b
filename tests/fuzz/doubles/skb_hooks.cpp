// The IPsec path no fuzzed buffer carries unless IPsec input made it: dropping one
// elsewhere is a record the code under test made up.
#include <cstdio>
#include <cstdlib>

#include <kernel/net/core/skb_hooks.h>

namespace kernel {

void
__secpath_destroy(skb_counted *)
{
	std::fprintf(stderr, "fuzz: an IPsec path nobody attached\n");
	std::abort();
}

} // namespace kernel
