// The management bus to the MII transceiver: bit-banged on CSR9 (the PNIC has a register
// that runs the frame itself, the Comet maps its PHY into the window), and the MII ioctls,
// which on NWay chips also answer for an emulated PHY 32 built from the SIA registers.
//
// A management frame is never interleaved with another: each runs with interrupts off.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/netdevice.h>
#include <uapi/net/if.h>
#include <uapi/net/mii.h>
#include <uapi/net/sockios.h>

#include "tulip.h"

namespace kernel {

namespace {

// CSR9 bits of the management bus.
constexpr u32 MDIO_SHIFT_CLK = 0x10000, MDIO_DATA_WRITE1 = 0x20000, MDIO_ENB_IN = 0x40000,
	      MDIO_DATA_READ = 0x80000;
constexpr u32 MDIO_WRITE0 = 0, MDIO_WRITE1 = MDIO_DATA_WRITE1;
constexpr int PREAMBLE_BITS = 33;
constexpr int NWAY_PHY = 32;

// The Comet's PHY registers in the window; 0 where the register is absent.
constexpr u16 comet_registers[32] = {
	0xb4, 0xb8, 0xbc, 0xc0, 0xc4, 0xc8, 0xcc, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0xd0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xd4, 0xd8, 0xdc,
};

// Every CSR9 write is followed by a read: the read is the bit time.
void
mdio_out(tulip_priv *tp, u32 value)
{
	tulip_write(tp, CSR9, value);
	(void)tulip_read(tp, CSR9);
}

void
mdio_bit(tulip_priv *tp, bool one)
{
	const u32 data = one ? MDIO_WRITE1 : MDIO_WRITE0;
	mdio_out(tp, data);
	mdio_out(tp, data | MDIO_SHIFT_CLK);
}

void
mdio_preamble(tulip_priv *tp)
{
	for (int i = PREAMBLE_BITS; i > 0; i--)
		mdio_bit(tp, true);
}

// The PNIC's own management register: waits for bit 31 to clear; the last value read.
u32
pnic_mii_wait(tulip_priv *tp)
{
	u32 value = tulip_read(tp, TULIP_PNIC_MII);
	for (int i = 1000; i >= 0 && (value & 0x80000000); i--)
		value = tulip_read(tp, TULIP_PNIC_MII);
	return value;
}

bool
is_comet_phy(const tulip_priv *tp, int phy_id)
{
	return tp->chip_id == COMET && phy_id == 30;
}

// PHY 32 of an NWay chip: registers made from CSR12 (s), CSR14 (t) and CSR6.
u16
nway_register_read(tulip_priv *tp, net_device *dev, unsigned reg)
{
	const u32 s = tulip_read(tp, CSR12), t = tulip_read(tp, CSR14);
	switch (reg) {
	case 0:
		if ((t & 0x80) || (dev->if_port == 5 && tp->nwayset))
			return 0x1000;
		return u16(((tulip_media_cap[dev->if_port] & MEDIA_IS_100) ? 0x2000 : 0) |
			   ((tulip_media_cap[dev->if_port] & MEDIA_IS_FD) ? 0x0100 : 0));
	case 1: {
		u32 v = 0x1848 + ((s & 0x7000) == 0x5000 ? 0x20 : 0) +
			((s & 0x06) == 0x06 ? 0 : 4);
		return u16(v | 0x6048);
	}
	case 4: {
		u32 v = ((tulip_read(tp, CSR6) >> 3) & 0x0040) + ((t >> 1) & 0x20) + 1;
		return u16(v | ((t >> 9) & 0x03c0));
	}
	case 5:
		return tp->lpar;
	default:
		return 0;
	}
}

void
nway_register_write(tulip_priv *tp, net_device *dev, unsigned reg, u16 value)
{
	if (reg == 0) {
		if ((value & 0x1200) == 0x1200) {
			if (tp->chip_id == PNIC2)
				tulip_pnic2_nway_start(dev);
			else
				tulip_21142_nway_start(dev);
		}
	} else if (reg == 4) {
		tp->sym_advertise = value;
	}
}

} // namespace

int
tulip_mii_read(net_device *dev, int phy_id, int location)
{
	tulip_priv *tp = tulip_priv_of(dev);
	if (location >= 32)
		return 0xffff;
	if (is_comet_phy(tp, phy_id)) {
		const u16 reg = comet_registers[location];
		return reg ? int(tulip_read(tp, reg)) : 0xffff;
	}
	irq_guard guard;
	if (tp->chip_id == LC82C168) {
		tulip_write(tp, TULIP_PNIC_MII, 0x60020000 + (u32(phy_id) << 23) +
						(u32(location) << 18));
		(void)tulip_read(tp, TULIP_PNIC_MII);
		(void)tulip_read(tp, TULIP_PNIC_MII);
		return int(pnic_mii_wait(tp) & 0xffff);
	}
	mdio_preamble(tp);
	const u32 command = (0xf6u << 10) | (u32(phy_id & 0x1f) << 5) | u32(location);
	for (int i = 15; i >= 0; i--)
		mdio_bit(tp, (command >> i) & 1);
	// Turnaround and data: the PHY drives the line while the clock is low.
	u32 value = 0;
	for (int i = 19; i > 0; i--) {
		mdio_out(tp, MDIO_ENB_IN);
		value = (value << 1) | ((tulip_read(tp, CSR9) & MDIO_DATA_READ) ? 1 : 0);
		mdio_out(tp, MDIO_ENB_IN | MDIO_SHIFT_CLK);
	}
	return int((value >> 1) & 0xffff);
}

void
tulip_mii_write(net_device *dev, int phy_id, int location, int value)
{
	tulip_priv *tp = tulip_priv_of(dev);
	if (location > 31)
		return;
	if (is_comet_phy(tp, phy_id)) {
		if (const u16 reg = comet_registers[location])
			tulip_write(tp, reg, u32(value));
		return;
	}
	// Start 01, write 01, PHY, register, turnaround 10, data.
	const u32 command = 0x50020000 | (u32(phy_id & 0x1f) << 23) | (u32(location) << 18) |
			    (u32(value) & 0xffff);
	irq_guard guard;
	if (tp->chip_id == LC82C168) {
		tulip_write(tp, TULIP_PNIC_MII, command);
		(void)pnic_mii_wait(tp);
		return;
	}
	mdio_preamble(tp);
	for (int i = 31; i >= 0; i--)
		mdio_bit(tp, (command >> i) & 1);
	for (int i = 2; i > 0; i--) {
		mdio_out(tp, MDIO_ENB_IN);
		mdio_out(tp, MDIO_ENB_IN | MDIO_SHIFT_CLK);
	}
}

int
tulip_mii_ioctl(net_device *dev, ifreq *ifr, int cmd)
{
	tulip_priv *tp = tulip_priv_of(dev);
	auto *data = reinterpret_cast<mii_ioctl_data *>(&ifr->ifr_addr);
	const bool nway = tp->flags & HAS_NWAY;
	switch (unsigned(cmd)) {
	case SIOCGMIIPHY:
		if (nway)
			data->phy_id = NWAY_PHY;
		else if (tp->chip_id == COMET)
			data->phy_id = 1;
		else
			return -ENODEV;
		[[fallthrough]];
	case SIOCGMIIREG:
		if (data->phy_id == NWAY_PHY && nway)
			data->val_out = nway_register_read(tp, dev, data->reg_num);
		else
			data->val_out = u16(tulip_mii_read(dev, data->phy_id & 0x1f, data->reg_num));
		return 0;
	case SIOCSMIIREG: {
		if (data->reg_num & ~0x1f)
			return -EINVAL;
		const u16 value = data->val_in;
		// The driver's own PHY is at address 0: keep its settings in step.
		if (data->phy_id == 0) {
			if (data->reg_num == 0) {
				if ((value & 0x9000) == 0) {
					tp->full_duplex_lock = 1;
					tp->full_duplex = (value & 0x0100) ? 1 : 0;
				}
			} else if (data->reg_num == 4) {
				tp->advertising = value;
			}
		}
		if (data->phy_id == NWAY_PHY && nway)
			nway_register_write(tp, dev, data->reg_num, value);
		else
			tulip_mii_write(dev, data->phy_id & 0x1f, data->reg_num, value);
		return 0;
	}
	default:
		return -EOPNOTSUPP;
	}
}

} // namespace kernel
