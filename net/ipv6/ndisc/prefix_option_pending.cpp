// Prefix Information options of router advertisements are not taken yet: the option is
// ignored.
#include <kernel/net/addrconf.h>

namespace kernel {

void
addrconf_prefix_option_receive(net_device *, const u8 *, int, bool)
{
}

} // namespace kernel
