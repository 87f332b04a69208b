// The ethtool operations of a tulip device: its identity, the link settings its PHY
// negotiated, and wake-on-LAN, which this system never supports (both masks stay 0).
#include <kernel/errno.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/dev/netdevice.h>
#include <uapi/net/ethtool.h>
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

// The speed and duplex both ends of the link offer best (MII registers 1, 4 and 5); an
// unknown speed while the PHY reports no link.
int
tulip_get_settings(net_device *dev, ethtool_cmd *cmd)
{
	const int bmsr = tulip_mii_read(dev, 0, 1);
	if (bmsr == 0xffff || bmsr < 0)
		return -EOPNOTSUPP;
	cmd->port = 2;		// MII
	cmd->autoneg = 1;
	if (!(bmsr & 0x0004)) {
		ethtool_cmd_speed_set(cmd, SPEED_UNKNOWN);
		cmd->duplex = DUPLEX_UNKNOWN;
		return 0;
	}
	const int advertising = tulip_mii_read(dev, 0, 4);
	const int partner = tulip_mii_read(dev, 0, 5);
	const int common = advertising & partner;
	cmd->lp_advertising = static_cast<u32>(partner);
	const bool fast = common & 0x0380;
	ethtool_cmd_speed_set(cmd, fast ? 100 : 10);
	cmd->duplex = (common & (fast ? 0x0100 : 0x0040)) ? DUPLEX_FULL : DUPLEX_HALF;
	return 0;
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
	.get_settings = tulip_get_settings,
	.get_drvinfo = tulip_get_drvinfo,
	.get_wol = tulip_get_wol,
	.set_wol = tulip_set_wol,
};

} // namespace kernel
