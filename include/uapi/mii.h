// The MII management requests of network interfaces (SIOCGMIIPHY, SIOCGMIIREG, SIOCSMIIREG):
// the record that follows the interface name in the request.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct mii_ioctl_data {
	u16 phy_id;
	u16 reg_num;
	u16 val_in;
	u16 val_out;
};
static_assert(sizeof(mii_ioctl_data) == 8);

} // namespace kernel
