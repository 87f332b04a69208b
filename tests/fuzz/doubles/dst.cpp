// The fuzzers put only borrowed routes on their buffers: dropping a reference is dropping
// one the code under test was never given.
#include <cstdio>
#include <cstdlib>

#include <kernel/net/core/dst.h>
#include <kernel/net/core/skb_hooks.h>

namespace kernel {

// References are counted in line; a release below zero is one nobody was given.
void
dst_release_last(dst *, u16, int count)
{
	if (count < 0) {
		std::fprintf(stderr, "fuzz: dst_release of a route nobody counted\n");
		std::abort();
	}
}

} // namespace kernel
