// The one namespace, with the settings a freshly started kernel has.
#include <cstdlib>

#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>

namespace kernel {

constinit net_namespace init_net{};

} // namespace kernel

namespace kernel {

// A subsystem's state starts at once in the one namespace, its generic data (zeroed, kept
// for the run) in the next slot.
int
register_pernet_subsys(pernet_ops *ops)
{
	if (ops->id) {
		static void *room[1 + (sizeof(net_generic_data) + INITIAL_NET_GEN_PTRS * sizeof(void *)) /
				     sizeof(void *)];
		auto *gen = reinterpret_cast<net_generic_data *>(room);
		if (gen->len == INITIAL_NET_GEN_PTRS)
			return -ENOSPC;
		gen->ptr[gen->len] = std::calloc(1, ops->size ? ops->size : 1);
		*ops->id = ++gen->len;
		init_net.gen = gen;
	}
	return ops->init ? ops->init(&init_net) : 0;
}

} // namespace kernel
