// The ethtool operations of a tulip device: its identity and wake-on-LAN, which this
// system never supports (both masks stay 0).
#include <kernel/errno.h>
#include <kernel/net/ethtool.h>
#include <kernel/net/netdevice.h>
#include <lib/string.h>

#include "tulip.h"

namespace kernel {

namespace {

void
tulip_get_drvinfo(net_device *, ethtool_drvinfo *info)
{
	strlcpy(info->driver, "tulip", sizeof info->driver);
	strlcpy(info->version, "1.1.15-NAPI", sizeof info->version);
	strlcpy(info->bus_info, "platform", sizeof info->bus_info);
}

void
tulip_get_wol(net_device *dev, ethtool_wolinfo *wol)
{
	const tulip_priv *tp = tulip_priv_of(dev);
	wol->supported = tp->wolinfo_supported;
	wol->wolopts = tp->wolinfo_enabled;
}

// Only options the chip supports may be enabled; with none supported, only turning
// wake-up off succeeds.
int
tulip_set_wol(net_device *dev, ethtool_wolinfo *wol)
{
	tulip_priv *tp = tulip_priv_of(dev);
	if (wol->wolopts & ~tp->wolinfo_supported)
		return -EOPNOTSUPP;
	tp->wolinfo_enabled = wol->wolopts;
	return 0;
}

} // namespace

const ethtool_ops tulip_ethtool_ops = {
	.get_drvinfo = tulip_get_drvinfo,
	.get_wol = tulip_get_wol,
	.set_wol = tulip_set_wol,
};

} // namespace kernel
