// The one namespace, with the settings a freshly started kernel has.
#include <kernel/net/net_namespace.h>

namespace kernel {

constinit net_namespace init_net{};

} // namespace kernel
