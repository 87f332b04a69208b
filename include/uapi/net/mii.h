// The record of the MII ioctls (SIOCGMIIPHY, SIOCGMIIREG, SIOCSMIIREG): it sits in the
// interface request where the union starts, behind the 16-byte name.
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
