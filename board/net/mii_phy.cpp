// The MII transceiver and its management bus (see mii_phy.h).
#include "mii_phy.h"

namespace board::net {

void
mii_phy::reset()
{
	bmcr = bmcr_autoneg | bmcr_speed100 | bmcr_full;
	anar = adv_100_full | adv_100 | adv_10_full | adv_10 | adv_csma;
}

void
mii_phy::set_link(bool up)
{
	if (link_up && !up)
		link_lost = true;
	link_up = up;
}

void
mii_phy::set_partner(bool speed_100, bool full)
{
	partner_100 = speed_100;
	partner_full = full;
}

uint16_t
mii_phy::partner_ability() const
{
	uint16_t a = adv_csma;
	a |= partner_100 ? (partner_full ? adv_100_full : adv_100) : (partner_full ? adv_10_full : adv_10);
	return a;
}

uint16_t
mii_phy::common_ability() const
{
	return partner_ability() & anar;
}

// With autonegotiation the mode is the best one both sides offer; forced, what control says.
bool
mii_phy::speed_100() const
{
	if (bmcr & bmcr_autoneg)
		return common_ability() & (adv_100 | adv_100_full);
	return bmcr & bmcr_speed100;
}

bool
mii_phy::full_duplex() const
{
	if (bmcr & bmcr_autoneg) {
		uint16_t c = common_ability();
		return speed_100() ? (c & adv_100_full) : (c & adv_10_full);
	}
	return bmcr & bmcr_full;
}

uint16_t
mii_phy::read_register(unsigned reg)
{
	switch (reg) {
	case 0:
		return bmcr;
	case 1: {
		uint16_t s = bmsr_caps | bmsr_can_autoneg | bmsr_extended;
		if (link_up && !link_lost)
			s |= bmsr_link;
		if (link_up && (bmcr & bmcr_autoneg))
			s |= bmsr_complete;
		link_lost = false;
		return s;
	}
	case 2:
		return id1;
	case 3:
		return id2;
	case 4:
		return anar;
	case 5:
		return link_up && (bmcr & bmcr_autoneg) ? uint16_t(partner_ability() | 0x4000) : 0;
	case 6:
		return link_up && (bmcr & bmcr_autoneg) ? 0x0001 : 0;	// partner can negotiate
	default:
		return 0;
	}
}

void
mii_phy::write_register(unsigned reg, uint16_t value)
{
	if (reg == 0) {
		if (value & bmcr_reset) {
			reset();
			return;
		}
		bmcr = value & ~bmcr_restart;	// negotiation completes at once
	} else if (reg == 4) {
		anar = (value & 0x03e0) | adv_csma;
	}
}

// A bit the PHY sampled on a rising edge.
void
mii_phy::take_bit(bool bit)
{
	switch (state) {
	case phase::preamble:
		if (bit) {
			ones++;
		} else if (ones >= 32) {
			// The 0 of the start pattern; the 1 is the first command bit.
			state = phase::command;
			bits = 0;
			shift = 0;
		} else {
			ones = 0;
		}
		return;
	case phase::command:
		shift = shift << 1 | bit;
		if (++bits < 13)
			return;
		// start bit 1, operation (2), PHY (5), register (5)
		{
			unsigned op = (shift >> 10) & 3, phy = (shift >> 5) & 31, reg = shift & 31;
			bool ours = (shift >> 12) == 1 && phy == address;
			ones = 0;
			if (ours && op == 2) {
				read_value = read_register(reg);
				state = phase::read_data;
				bits = 0;
				shift = reg;
			} else if (ours && op == 1) {
				state = phase::write_data;
				bits = 0;
				shift = reg;
			} else {
				state = phase::preamble;
			}
		}
		return;
	case phase::write_data:
		shift = shift << 1 | bit;
		if (++bits == 18) {	// turnaround and 16 data bits after the register number
			write_register((shift >> 18) & 31, uint16_t(shift));
			state = phase::preamble;
		}
		return;
	case phase::read_data:
		return;
	}
}

void
mii_phy::mdio_clock(bool mdc, bool controller_drives, bool mdo)
{
	bool rising = mdc && !mdc_level;
	mdc_level = mdc;
	if (!rising)
		return;
	if (state == phase::read_data) {
		// Edge n after the register number: n = 0 turns the line to 0, 1..16 put out the
		// data bits, 17 releases it.
		if (bits == 0)
			out = false;
		else if (bits <= 16)
			out = (read_value >> (16 - bits)) & 1;
		else {
			out = true;
			state = phase::preamble;
			ones = 0;
		}
		bits++;
		return;
	}
	take_bit(controller_drives ? mdo : out);
}

} // namespace board::net
