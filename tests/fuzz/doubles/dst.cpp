// The fuzzers put only borrowed routes on their buffers: taking or dropping a reference is
// a reference the code under test was never given.
#include <cstdio>
#include <cstdlib>

#include <kernel/net/dst.h>
#include <kernel/net/skb_hooks.h>

namespace kernel {

void
dst_hold(dst *)
{
	std::fprintf(stderr, "fuzz: dst_hold of a borrowed route\n");
	std::abort();
}

void
dst_release(dst *)
{
	std::fprintf(stderr, "fuzz: dst_release of a route nobody counted\n");
	std::abort();
}

} // namespace kernel
