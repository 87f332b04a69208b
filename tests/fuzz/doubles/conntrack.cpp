// The connection-tracking record no fuzzed buffer carries: dropping one is a record the
// code under test made up.
#include <cstdio>
#include <cstdlib>

#include <kernel/net/core/skb_hooks.h>

namespace kernel {

void
nf_conntrack_destroy(skb_counted *)
{
	std::fprintf(stderr, "fuzz: a connection record nobody attached\n");
	std::abort();
}

} // namespace kernel
