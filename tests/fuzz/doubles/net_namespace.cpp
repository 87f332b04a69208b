// The one namespace, with the settings a freshly started kernel has.
#include <kernel/net/net_namespace.h>

namespace kernel {

constinit net_namespace init_net{};

} // namespace kernel

namespace kernel {

// A subsystem's state starts at once in the one namespace.
int
register_pernet_subsys(pernet_ops *ops)
{
	return ops->init ? ops->init(&init_net) : 0;
}

} // namespace kernel
