// The transceiver behind a controller: an MII PHY at address 0 with the standard registers,
// reached by the management bus (MDIO) that the controller's CSR9 bit-bangs.
//
// Registers: 0 control (0x8000 reset, self-clearing; 0x2000 100 Mbit/s; 0x1000
// autonegotiation on; 0x0200 restart it; 0x0100 full duplex), 1 status (capabilities
// 0x7800, 0x0008 can autonegotiate, 0x0020 negotiation complete, 0x0004 link, latched low:
// a link loss reads once even if the link is back), 2 and 3 the identifier, 4 our
// advertisement, 5 the link partner's, 6 expansion. Others read 0 and ignore writes.
//
// The management frame, sampled on each rising edge of the clock: at least 32 ones of
// preamble, start 01, operation 10 (read) or 01 (write), 5 bits PHY address, 5 bits register,
// 2 turnaround bits, 16 data bits, most significant first. On a read the PHY leaves the first
// turnaround bit undriven, drives 0 for the second and then the data, each bit changing
// after a rising edge, so the controller sees it while the clock is low before the next one.
#pragma once

#include <cstdint>

namespace board::net {

class mii_phy {
public:
	mii_phy() { reset(); }

	void reset();

	// The cable: link, and the mode the partner runs (autonegotiation picks it when ours
	// advertises it).
	void set_link(bool up);
	void set_partner(bool speed_100, bool full_duplex);
	bool link() const { return link_up; }
	bool speed_100() const;
	bool full_duplex() const;

	uint16_t read_register(unsigned reg);
	void write_register(unsigned reg, uint16_t value);

	// The management bus: one clock edge with the controller driving mdo (or not, in read
	// mode); mdi() is the level the controller sees.
	void mdio_clock(bool mdc, bool controller_drives, bool mdo);
	bool mdi() const { return out; }

	static constexpr unsigned address = 0;
	static constexpr uint16_t id1 = 0x0022, id2 = 0x1430;	// this board's transceiver

	static constexpr uint16_t bmcr_reset = 0x8000, bmcr_speed100 = 0x2000,
				  bmcr_autoneg = 0x1000, bmcr_restart = 0x0200, bmcr_full = 0x0100;
	static constexpr uint16_t bmsr_caps = 0x7800, bmsr_complete = 0x0020,
				  bmsr_can_autoneg = 0x0008, bmsr_link = 0x0004, bmsr_extended = 0x0001;
	static constexpr uint16_t adv_csma = 0x0001, adv_10 = 0x0020, adv_10_full = 0x0040,
				  adv_100 = 0x0080, adv_100_full = 0x0100;

private:
	enum class phase { preamble, command, write_data, read_data };
	uint16_t partner_ability() const;
	uint16_t common_ability() const;
	void take_bit(bool bit);

	uint16_t bmcr = 0, anar = 0;
	bool link_up = false, link_lost = false;
	bool partner_100 = true, partner_full = true;

	bool mdc_level = false;
	bool out = true;		// undriven line reads 1
	phase state = phase::preamble;
	unsigned ones = 0, bits = 0;
	uint32_t shift = 0;
	uint16_t read_value = 0;
};

} // namespace board::net
