// The ethtool helpers the rest of the network core and drivers share: a device's link
// settings (for the "speed" and "duplex" files and packet rings), the generic link and
// time-stamping operations, and the buffers the commands size from their requests.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

#include "ethtool_internal.h"

namespace kernel {

int
__ethtool_get_settings(net_device *dev, ethtool_cmd *cmd)
{
	if (!rtnl_is_locked())
		rtnl_assert_failed("net/core/ethtool", __LINE__);
	if (!dev->ethtool_ops->get_settings)
		return -EOPNOTSUPP;
	memset(cmd, 0, sizeof *cmd);
	cmd->cmd = ETHTOOL_GSET;
	return dev->ethtool_ops->get_settings(dev, cmd);
}

u32
ethtool_op_get_link(net_device *dev)
{
	return !(dev->state & (1ul << __LINK_STATE_NOCARRIER));
}

int
ethtool_op_get_ts_info(net_device *, ethtool_ts_info *info)
{
	info->so_timestamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
				SOF_TIMESTAMPING_SOFTWARE;
	info->phc_index = -1;
	return 0;
}

// The count comes from a driver or a request: a product that does not fit kmalloc's
// largest block is refused before it can wrap.
void *
ethtool_buffer_alloc(size_t count, size_t size)
{
	if (size && count > KMALLOC_MAX_SIZE / size)
		return nullptr;
	return kzalloc(count * size, GFP_KERNEL | __GFP_NOWARN);
}

} // namespace kernel
