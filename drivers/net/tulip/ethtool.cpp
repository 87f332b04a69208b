// The ethtool operations of a tulip device.
#include <kernel/net/netdevice.h>

#include "tulip.h"

namespace kernel {

const ethtool_ops tulip_ethtool_ops = {};

} // namespace kernel
