// Media selection and the link timers. There is no media description table and no list of
// MII PHYs: the driver's own PHY address is 0. The board's chip uses the generic timer;
// its work performs a pending time-out recovery and, every 3 s, watches the transceiver's
// link (the carrier follows it) and the controller itself (one that forgot its rings, as
// after a power loss, is set up again). The other families watch their links and run NWay.
//
// Timer functions run in timer context; the media works in process context on the system
// work queue, taking the device lock (interrupts off) for the recovery.
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>

#include "tulip.h"

namespace kernel {

namespace {

// Chooses the medium a chip drives and then keeps watching its link. tulip_media_up makes the
// first choice and returns the ticks until the first timer call; after that each timer function,
// or the work it schedules, re-arms the timer, so a path that skips media_rearm ends the watch.
// State is shared through dev->if_port, the cached mode word tp->csr6 and the nway fields. Code
// that changes the mode of a running link follows it with tulip_dma_restart or a write of CSR6.
// With 300 ticks for 3 s, the slow tick is 60 s.
constexpr unsigned long MEDIA_SLOW_TICK = 6000, MEDIA_FAST_TICK = 300;
constexpr int MII_BMSR_REG = 1;
constexpr int BMSR_LINK = 0x0004;
constexpr u32 NWAY_MODE = 0x82420000;

net_device *
timer_device(unsigned long data)
{
	return reinterpret_cast<net_device *>(data);
}

void
media_rearm(tulip_priv *tp, unsigned long ticks)
{
	mod_timer(&tp->timer, jiffies + ticks);
}

void
mode_change(tulip_priv *tp, u32 mode)
{
	// An unchanged mode returns early, so a periodic caller does not interrupt traffic for
	// nothing.
	if (mode == tp->csr6)
		return;
	tp->csr6 = mode;
	tulip_dma_restart(tp);
	// Counts as a fresh transmission, so that the transmit watchdog does not take the pause of the
	// restart for a hang.
	tp->dev->trans_start = jiffies;
}

// The board's chip at each media tick: the next tick.
unsigned long
adm8668_watch(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	// Tested before anything else, because the checks below would draw conclusions from registers
	// that read all ones. gone_reported limits the message to one per outage and is cleared once
	// the chip answers.
	if (tulip_read(tp, CSR5) == CSR5_GONE) {
		if (!tp->gone_reported)
			netdev_err(dev, "the controller does not answer (its registers read all "
					"ones): no carrier, and no reset until it is back\n");
		tp->gone_reported = 1;
		netif_carrier_off(dev);
		return MEDIA_FAST_TICK;
	}
	tp->gone_reported = 0;
	if (tulip_setup_lost(tp)) {
		netdev_info(dev, "the controller lost its settings: setting it up again\n");
		tulip_reinit(dev);
	} else {
		tulip_link_carrier(dev, false);
	}
	return MEDIA_FAST_TICK;
}

} // namespace

// With fresh set, a first read without link is repeated even while the carrier is on, so an old,
// latched loss is not reported. Without it, a short drop seen with the carrier on turns the
// carrier off at this call, and the next call turns it on again.
void
tulip_link_carrier(net_device *dev, bool fresh)
{
	// The link bit holds a loss until it has been read. While the carrier is on, one read
	// turns it off even for a drop that is over; otherwise a second read gives the link
	// as it is now.
	int bmsr = tulip_mii_read(dev, 0, MII_BMSR_REG);
	if (!(bmsr & BMSR_LINK) && (fresh || !netif_carrier_ok(dev)))
		bmsr = tulip_mii_read(dev, 0, MII_BMSR_REG);
	// A PHY that does not answer reads 0xffff, which has the link bit set, so it must be excluded
	// by name or it would count as a good link.
	if (bmsr != 0xffff && (bmsr & BMSR_LINK))
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
}

// Works out the mode word for dev->if_port and leaves it in tp->csr6; CSR6 itself is not written
// here. Only the PNIC branch programs the transceiver registers. On that chip startup begins from
// port 0 unless the media are locked.
void
tulip_media_select(net_device *dev, bool startup)
{
	tulip_priv *tp = tulip_priv_of(dev);
	u32 mode;
	if (tp->chip_id == LC82C168) {
		if (startup && !tp->media_lock)
			dev->if_port = 0;
		if (tulip_debug > 1)
			printk(KERN_DEBUG "PNIC PHY status is %3.3x, media %s\n",
			       tulip_read(tp, TULIP_PNIC_PHY), tulip_media_names[dev->if_port]);
		if (startup) {
			tulip_write(tp, CSR12, 0x32);
			tulip_write(tp, TULIP_PNIC_PHY, 0x0001B078);
			tulip_write(tp, TULIP_PNIC_PHY, 0x0201B078);
			mode = 0x00420000;
		} else if (dev->if_port == 3 || dev->if_port == 5) {
			tulip_write(tp, CSR12, 0x33);
			tulip_write(tp, TULIP_PNIC_PHY, 0x0001F868);
			mode = 0x01860000;
		} else {
			tulip_write(tp, CSR12, 0x32);
			tulip_write(tp, TULIP_PNIC_PHY, 0x0001F078);
			mode = 0x00420000;
		}
	} else {
		// Without a configured default port, whatever port was set is replaced by 100baseTx.
		if (!tp->default_port)
			dev->if_port = TULIP_PORT_100BASETX;
		const u8 cap = tulip_media_cap[dev->if_port];
		mode = (cap & MEDIA_IS_MII) ? 0x020E0000 : (cap & MEDIA_IS_FIBRE) ? 0x02860000
									: 0x03860000;
		if (tulip_debug > 1)
			printk(KERN_DEBUG "No media description table, assuming %s transceiver, "
					  "CSR12 %02x\n",
			       tulip_media_names[dev->if_port], tulip_read(tp, CSR12) & 0xff);
	}
	// The upper half comes from the mode alone; the lower 16 bits are carried over except bit 9,
	// since the duplex is added afresh. For example, mode 0x01860000 with an old csr6 of
	// 0x00422202 gives 0x01862002 at half duplex.
	tp->csr6 = mode | (tp->csr6 & 0xfdff) | (tp->full_duplex ? CSR6_FULL_DUPLEX : 0);
	__udelay(1000);
}

// A nonzero port is a medium already chosen, so it is selected directly and no negotiation starts.
// Port 0 leaves the choice to the chip's own method below. The return value is the delay in ticks
// before the first timer call.
unsigned long
tulip_media_up(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	unsigned long first_tick = MEDIA_FAST_TICK;
	if (dev->if_port) {
		if (tp->chip_id == DC21143 && (tulip_media_cap[dev->if_port] & MEDIA_IS_MII)) {
			tulip_write(tp, CSR13, 0);
			tulip_write(tp, CSR14, 0);
			tulip_write(tp, CSR15, 8);
		}
		tulip_media_select(dev, true);
		return first_tick;
	}
	switch (tp->chip_id) {
	case DC21143:
		tulip_21142_nway_start(dev);
		break;
	case LC82C168:
		if (tp->media_lock) {
			// The media are locked at port 0, so the port is set up as it stands instead of being
			// negotiated.
			tulip_media_select(dev, true);
		} else if (tulip_read(tp, CSR5) & LINK_PASS) {
			// The link is already up, so the result of the negotiation can be read at once.
			// Otherwise the PHY is set going below and looked at again after 100 ticks, about 1 s.
			tulip_pnic_nway(dev);
		} else {
			tulip_write(tp, CSR12, 0x32);
			tulip_write(tp, TULIP_PNIC_PHY, 0x0001B078);
			tulip_write(tp, TULIP_PNIC_PHY, 0x0201B078);
			tp->csr6 = 0x00420000;
			first_tick = 100;
		}
		break;
	case PNIC2:
		// Offers 10 and 100 Mbit/s at half and full duplex (0x0020, 0x0040, 0x0080 and 0x0100). It
		// must be set before tulip_pnic2_nway_start, which builds CSR14 and CSR6 from it.
		tp->sym_advertise = 0x01e0;
		tulip_write(tp, CSR5, tulip_read(tp, CSR5) + 0x8010);
		tulip_write(tp, CSR7, tulip_read(tp, CSR7) + 0x8010);
		tulip_pnic2_nway_start(dev);
		break;
	case MX98713:
	case COMPEX9881:
		if (tp->media_lock) {
			tulip_media_select(dev, true);
			break;
		}
		tp->csr6 = 0x01880000 | (tp->full_duplex ? CSR6_FULL_DUPLEX : 0);
		tulip_write(tp, TULIP_MXIC_REG80, (tulip_read(tp, TULIP_MXIC_REG80) & 0xffff) |
						  0x0F370000);
		break;
	case MX98715:
	case MX98725:
		tp->csr6 = 0x01A80200;
		tulip_write(tp, TULIP_MXIC_REG80, (tulip_read(tp, TULIP_MXIC_REG80) & 0xffff) |
						  0x0F370000);
		tulip_write(tp, TULIP_PNIC_MII, (tulip_read(tp, TULIP_PNIC_MII) & 0xffff) |
						0x00011000);
		break;
	case COMET:
	case CONEXANT:
	case ADM8668:
		tulip_write(tp, CSR18, tulip_read(tp, CSR18) | 1);
		dev->if_port = 0;
		tp->csr6 = 0x00040000;
		break;
	case AX88140:
		tp->csr6 = 0x00000100;
		break;
	default:
		tulip_media_select(dev, true);
		break;
	}
	return first_tick;
}

// Returns -2 if no PHY answers, -1 without link, 0 if the mode already fits and 1 if it was
// changed and the DMA restarted. Callers therefore take any negative value as no link.
int
tulip_mii_duplex_check(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	int bmsr = tulip_mii_read(dev, 0, 1);
	const int lpa = tulip_mii_read(dev, 0, 5);
	if (tulip_debug > 1)
		printk(KERN_INFO "MII status %04x, Link partner report %04x\n", bmsr, lpa);
	if (bmsr == 0xffff)
		return -2;
	if (!(bmsr & 0x0004)) {
		// The link bit latches a loss, so only a second read without it means that the link is
		// down now.
		bmsr = tulip_mii_read(dev, 0, 1);
		if (!(bmsr & 0x0004)) {
			if (tulip_debug > 1)
				printk(KERN_INFO "No link beat on the MII interface, status %04x\n",
				       bmsr);
			return -1;
		}
	}
	const int common = lpa & tp->advertising;
	// Follows the MII priority order: 10 Mbit/s full duplex (0x0040) counts only if neither
	// 100baseTx half (0x0080) nor 100baseT4 (0x0200) is common. A common 0x01e1 gives full duplex;
	// a common 0x00e0 gives half, since 100baseTx half outranks 10baseT full. The duplex lock
	// overrides both.
	const bool full = tp->full_duplex_lock || (common & 0x0100) ||
			  ((common & 0x0040) && !(common & 0x0280));
	tp->full_duplex = full ? 1 : 0;
	// Bit 22 is cleared when a 100 Mbit/s ability is common and set for 10 Mbit/s.
	u32 mode = (common & 0x0380) ? (tp->csr6 & ~0x00400000u) : (tp->csr6 | 0x00400000u);
	mode = full ? (mode | CSR6_FULL_DUPLEX) : (mode & ~CSR6_FULL_DUPLEX);
	if (mode == tp->csr6)
		return 0;
	tp->csr6 = mode;
	tulip_dma_restart(tp);
	if (tulip_debug > 0)
		printk(KERN_INFO "Setting %s-duplex based on MII#%d link partner capability of "
				 "%04x\n", full ? "full" : "half", 0, lpa);
	return 1;
}

// Only hands over to the work queue, as the media work runs in process context. When the interface
// is not running, nothing is scheduled and nothing re-arms the timer, so the ticking stops.
void
tulip_media_tick(unsigned long data)
{
	net_device *dev = timer_device(data);
	if (netif_running(dev))
		schedule_work(&tulip_priv_of(dev)->media_work);
}

void
tulip_media_work(work_struct *work)
{
	tulip_priv *tp = container_of(work, tulip_priv, media_work);
	net_device *dev = tp->dev;
	const u32 csr12 = tulip_read(tp, CSR12);
	if (tulip_debug > 2) {
		printk(KERN_DEBUG "Media selection tick, %s, status %08x mode %08x SIA %08x %08x "
				  "%08x %08x\n", tulip_media_names[dev->if_port],
		       tulip_read(tp, CSR5), tulip_read(tp, CSR6), csr12, tulip_read(tp, CSR13),
		       tulip_read(tp, CSR14), tulip_read(tp, CSR15));
		printk(KERN_DEBUG "network media monitor CSR6 %08x CSR12 0x%02x\n",
		       tulip_read(tp, CSR6), csr12 & 0xff);
	}
	const unsigned long next = tp->chip_id == ADM8668 ? adm8668_watch(dev) : MEDIA_SLOW_TICK;
	{
		// Recovery touches the transmit ring that the interrupt handler reclaims, so interrupts
		// stay off. Clearing the request under the same guard keeps one raised meanwhile from
		// being lost.
		irq_guard lock;
		if (tp->timeout_recovery) {
			tulip_tx_recover_locked(dev);
			tp->timeout_recovery = 0;
		}
	}
	media_rearm(tp, next);
}

// Advertisement bits 7 to 10 move to CSR14 bits 16 to 19 and bit 5 to bit 6; 10baseT full duplex
// (0x0040) goes into CSR6 instead. An advertisement of 0x01e0 thus gives 0x30000 | 0x40 | 0xffbf =
// 0x3ffff. The previous result is forgotten first, and the write to CSR12 comes last, after the
// abilities are in place.
void
tulip_21142_nway_start(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	const u32 csr14 = (u32(tp->sym_advertise & 0x0780) << 9) |
			  (u32(tp->sym_advertise & 0x0020) << 1) | 0xffbf;
	dev->if_port = 0;
	tp->nway = tp->mediasense = 1;
	tp->nwayset = 0;
	tp->lpar = 0;
	if (tulip_debug > 1)
		printk(KERN_DEBUG "Restarting 21143 autonegotiation, csr14=%08x\n", csr14);
	tulip_write(tp, CSR13, 1);
	__udelay(100);
	tulip_write(tp, CSR14, csr14);
	tp->csr6 = NWAY_MODE | ((tp->sym_advertise & 0x0040) ? CSR6_FULL_DUPLEX : 0);
	tulip_write(tp, CSR6, tp->csr6);
	iowrite16(0x0008, tp->base + CSR15);
	tulip_write(tp, CSR12, 0x1301);
}

void
tulip_21142_media_work(work_struct *work)
{
	tulip_priv *tp = container_of(work, tulip_priv, media_work);
	net_device *dev = tp->dev;
	u32 s = tulip_read(tp, CSR12);
	// Bits 1 and 2 are set when the 100 and 10 Mbit/s links are missing. While negotiation is
	// enabled but not complete (state 0x5000), both are forced to missing, so that a half-finished
	// exchange is not taken for a link.
	if ((tulip_read(tp, CSR14) & 0x80) && (s & 0x7000) != 0x5000)
		s |= 0x0006;
	unsigned long next = MEDIA_SLOW_TICK;
	if (tulip_debug > 2)
		printk(KERN_INFO "21143 negotiation status %08x, %s\n", s,
		       tulip_media_names[dev->if_port]);
	if (tulip_media_cap[dev->if_port] & MEDIA_IS_MII) {
		if (tulip_mii_duplex_check(dev) < 0) {
			netif_carrier_off(dev);
			next = MEDIA_FAST_TICK;
		} else {
			netif_carrier_on(dev);
		}
	} else if (tp->nwayset) {
		if (tulip_debug > 1)
			printk(KERN_INFO "Using NWay-set %s media, csr12 %08x\n",
			       tulip_media_names[dev->if_port], s);
	} else if (tp->media_lock) {
		// The media were forced: nothing to look for.
	} else if (dev->if_port == TULIP_PORT_100BASETX) {
		if (s & 0x0002) {
			if (tulip_debug > 1)
				printk(KERN_INFO "No 21143 100baseTx link beat, %08x, trying NWay\n",
				       s);
			tulip_21142_nway_start(dev);
			next = MEDIA_FAST_TICK;
		}
	} else if ((s & 0x7000) != 0x5000) {
		if (tulip_debug > 1)
			printk(KERN_INFO "21143 negotiation failed, status %08x\n", s);
		u32 mode;
		if (!(s & 0x0004)) {
			mode = NWAY_MODE;
			dev->if_port = 0;
		} else {
			mode = 0x83860000;
			dev->if_port = TULIP_PORT_100BASETX;
		}
		tulip_write(tp, CSR13, 0);
		tulip_write(tp, CSR14, 0x0003ffff);
		iowrite16(0x0008, tp->base + CSR15);
		tulip_write(tp, CSR13, 0x0001);
		if (tulip_debug > 1)
			printk(KERN_INFO "Testing new 21143 media %s\n",
			       tulip_media_names[dev->if_port]);
		// The receive filter bits are left out of the comparison and carried over, so changing the
		// medium does not disturb the filter.
		if (mode != (tp->csr6 & ~CSR6_FILTER_BITS)) {
			tp->csr6 = (tp->csr6 & CSR6_FILTER_BITS) | mode;
			tulip_write(tp, CSR12, 0x0301);
			tulip_dma_restart(tp);
		}
		next = MEDIA_FAST_TICK;
	}
	media_rearm(tp, next);
}

void
tulip_comet_timer(unsigned long data)
{
	net_device *dev = timer_device(data);
	tulip_priv *tp = tulip_priv_of(dev);
	if (tulip_debug > 1)
		printk(KERN_DEBUG "Comet link status %04x partner capability %04x\n",
		       tulip_mii_read(dev, 0, 1), tulip_mii_read(dev, 0, 5));
	// Both failure codes, no PHY and no link, turn the carrier off; 0 and 1 turn it on. The next
	// look is 200 ticks away, about 2 s.
	if (tulip_mii_duplex_check(dev) < 0)
		netif_carrier_off(dev);
	else
		netif_carrier_on(dev);
	media_rearm(tp, 200);
}

// Makes no media decision and leaves the carrier alone: it prints the status when debugging and
// keeps the timer going.
void
tulip_mxic_timer(unsigned long data)
{
	tulip_priv *tp = tulip_priv_of(timer_device(data));
	if (tulip_debug > 3)
		printk(KERN_INFO "MXIC negotiation status %08x\n", tulip_read(tp, CSR12));
	media_rearm(tp, MEDIA_SLOW_TICK);
}

void
tulip_pnic2_timer(unsigned long data)
{
	tulip_priv *tp = tulip_priv_of(timer_device(data));
	if (tulip_debug > 3)
		printk(KERN_INFO "PNIC2 negotiation status %08x\n", tulip_read(tp, CSR12));
	media_rearm(tp, MEDIA_SLOW_TICK);
}

void
tulip_pnic2_nway_start(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	const u16 adv = tp->sym_advertise;
	// The mask clears the ability bits before the new ones are added, so abilities no longer
	// advertised do not linger. An advertisement of 0x01e0 adds 0x30000 | 0x40 | 0x1184 = 0x311c4.
	const u32 csr14 = (tulip_read(tp, CSR14) & 0xfff0ee39) | ((adv & 0x0100) ? 0x00020000 : 0) |
			  ((adv & 0x0080) ? 0x00010000 : 0) | ((adv & 0x0020) ? 0x0040 : 0) |
			  0x1184;
	if (tulip_debug > 1)
		printk(KERN_DEBUG "Restarting PNIC2 autonegotiation, csr14=%08x\n", csr14);
	dev->if_port = 0;
	tp->nway = tp->mediasense = 1;
	tp->nwayset = 0;
	tp->lpar = 0;
	tp->csr6 = tulip_read(tp, CSR6);
	if (tulip_debug > 1)
		printk(KERN_DEBUG "On Entry to Nway, csr6=%08x\n", tp->csr6);
	tp->csr6 = (tp->csr6 & 0xfe3bd1fd) | ((adv & 0x0040) ? CSR6_FULL_DUPLEX : 0) | 0x01000000;
	tulip_write(tp, CSR14, csr14);
	tulip_write(tp, CSR6, tp->csr6);
	__udelay(100);
	// Replaces the three-bit negotiation state in bits 12 to 14 with 1 and keeps the rest of
	// CSR12. It follows the ability writes and the delay.
	tulip_write(tp, CSR12, (tulip_read(tp, CSR12) & 0xffff8fff) | 0x1000);
}

void
tulip_pnic_nway(net_device *dev)
{
	tulip_priv *tp = tulip_priv_of(dev);
	const u32 phy = tulip_read(tp, TULIP_PNIC_PHY);
	// None of the four result bits is set, so there is no outcome yet and the port and mode stay
	// as they are.
	if (!(phy & 0x78000000))
		return;
	// The fastest result wins: 100baseTx-FDX (5), 100baseTx (3), 10baseT-FDX (4), then 10baseT
	// (0). A status of 0x60000000 therefore gives port 5. The 100 Mbit/s ports are the odd ones,
	// which the tests of bit 0 below rely on.
	dev->if_port = (phy & 0x20000000) ? 5 : (phy & 0x40000000) ? 3 : (phy & 0x10000000) ? 4 : 0;
	tp->nwayset = 1;
	u32 mode = (dev->if_port & 1) ? 0x01860000 : 0x00420000;
	tulip_write(tp, CSR12, 0x32 | (dev->if_port & 1));
	if (dev->if_port & 1)
		tulip_write(tp, TULIP_PNIC_PHY, 0x0001F868);
	if (phy & 0x30000000) {
		tp->full_duplex = 1;
		mode |= CSR6_FULL_DUPLEX;
	}
	if (tulip_debug > 1)
		printk(KERN_DEBUG "PNIC autonegotiated status %08x, %s\n", phy,
		       tulip_media_names[dev->if_port]);
	mode_change(tp, mode);
}

void
tulip_pnic_timer(unsigned long data)
{
	net_device *dev = timer_device(data);
	tulip_priv *tp = tulip_priv_of(dev);
	unsigned long next = MEDIA_SLOW_TICK;
	// CSR7 reads zero after the interrupt handler cut a storm short on this chip; the call then
	// serves only to turn interrupts on again, and the media are left alone.
	const bool storm_masked = !tulip_read(tp, CSR7);
	if (!storm_masked) {
		if (tulip_media_cap[dev->if_port] & MEDIA_IS_MII) {
			// The duplex check may change tp->csr6, which the interrupt handler also changes when
			// it raises the transmit threshold.
			irq_guard guard;
			if (tulip_mii_duplex_check(dev) > 0)
				next = MEDIA_FAST_TICK;
		} else {
			const u32 csr12 = tulip_read(tp, CSR12);
			const u32 phy = tulip_read(tp, TULIP_PNIC_PHY);
			const u32 csr5 = tulip_read(tp, CSR5);
			u32 mode = tp->csr6 & ~0x40C40200u;
			if (tulip_debug > 1)
				printk(KERN_DEBUG "PNIC timer PHY status %08x, %s CSR5 %08x\n", phy,
				       tulip_media_names[dev->if_port], csr5);
			if (phy & 0x04000000) {
				tulip_write(tp, TULIP_PNIC_PHY, 0x0201F078);
				tp->nwayset = 0;
				next = 100;
			} else if (phy & 0x78000000) {
				tulip_pnic_nway(dev);
			} else if (csr5 & LINK_FAIL) {
				if (tulip_debug > 1)
					printk(KERN_DEBUG "%s link beat failed, CSR12 %04x, CSR5 %08x, "
							  "PHY %03x\n", tulip_media_names[dev->if_port],
					       csr12, csr5, phy);
				next = MEDIA_FAST_TICK;
				if (tp->media_lock) {
					// Forced media stay as they are.
				} else if (tp->nwayset && (dev->if_port & 1)) {
					// A negotiated 100 Mbit/s medium is not given up at once: it gets another look
					// in about 1 s.
					next = 100;
				} else {
					// Neither locked nor negotiated at 100 Mbit/s: swap between 10baseT and
					// 100baseTx, so that successive fast ticks try both until a link appears.
					if (dev->if_port == 0) {
						dev->if_port = TULIP_PORT_100BASETX;
						tulip_write(tp, CSR12, 0x33);
						mode = 0x01860000;
						tulip_write(tp, TULIP_PNIC_PHY, 0x0001F868);
					} else {
						dev->if_port = 0;
						tulip_write(tp, CSR12, 0x32);
						mode = 0x00420000;
						tulip_write(tp, TULIP_PNIC_PHY, 0x0001F078);
					}
					if (mode != tp->csr6) {
						mode_change(tp, mode);
						if (tulip_debug > 1)
							printk(KERN_INFO "Changing PNIC configuration to "
									 "%s %s-duplex, CSR6 %08x\n",
							       tulip_media_names[dev->if_port],
							       tp->full_duplex ? "full" : "half",
							       mode);
					}
				}
			}
		}
	}
	media_rearm(tp, next);
	if (storm_masked) {
		if (tulip_debug > 1)
			printk(KERN_INFO "sw timer wakeup\n");
		(void)disable_irq_nosync(unsigned(tp->irq));
		(void)tulip_rx_refill(dev);
		enable_irq(unsigned(tp->irq));
		// Unmasked last, once the receive ring has been refilled with the interrupt line disabled,
		// so the handler does not run in the middle of the refill.
		tulip_write(tp, CSR7, tulip_chip(tp).valid_intrs);
	}
}

} // namespace kernel
