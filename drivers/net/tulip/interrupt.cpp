// The interrupt handler, registered on a shared line. Receive work goes to the NAPI poll
// with the receive causes masked; the handler itself reclaims transmit slots, recovers
// from the abnormal causes and cuts an interrupt storm short, leaving the chip's timer (or
// the PNIC's media timer) to turn the causes on again.
//
// The handler runs with interrupts disabled (the flow handlers' rule), which is all the
// device lock amounts to on this uniprocessor: the transmit reclaim needs no guard of its
// own here.
#include <kernel/irq/interrupt.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/lock_checks.h>

#include "tulip.h"

namespace kernel {

namespace {

constexpr u32 SUMMARY_BITS = NORMAL_INTR | ABNORMAL_INTR;
constexpr u32 RX_CAUSES = 0x03c0;		// receive done, no buffer, stopped, watchdog
constexpr u32 RX_PENDING = RX_INTR | RX_NO_BUF;
constexpr u32 ONLY_RX_LEFT = 0xfffe7c2f;	// anything but summaries, receive and link pass
constexpr u32 TX_CAUSES = TX_INTR | TX_DIED | TIMER_INTR | TX_NO_BUF;	// 0x0807
constexpr u32 ACK_EXCEPT_RX = 0x0001ff3f;
constexpr u32 ERROR_CAUSES = 0x0800f7ba;
constexpr u32 LOOP_CAUSES = 0x392f;
constexpr int STORM_LIMIT = 32;

// The abnormal causes: the count of other events (1). Out of line: the common interrupt
// should not pay for its registers.
[[gnu::noinline, gnu::cold]] int
tulip_abnormal(net_device *dev, tulip_priv *tp, u32 csr5)
{
	if (csr5 & TX_JABBER)
		dev->stats.tx_errors++;
	if (csr5 & TX_FIFO_UNDERFLOW) {
		// Raise the threshold a step; at the top, wait for whole frames.
		if ((tp->csr6 & CSR6_TX_THRESHOLD) != CSR6_TX_THRESHOLD)
			tp->csr6 += 0x4000;
		else
			tp->csr6 |= CSR6_STORE_FORWARD;
		tulip_dma_restart(tp);
		tulip_write(tp, CSR1, 0);
	}
	if ((csr5 & (RX_NO_BUF | RX_DIED)) && (tp->flags & COMET_MAC_ADDR)) {
		tulip_write(tp, TULIP_COMET_HASH0, tp->mc_filter[0]);
		tulip_write(tp, TULIP_COMET_HASH1, tp->mc_filter[1]);
	}
	if (csr5 & RX_DIED) {
		dev->stats.rx_missed_errors += tulip_read(tp, CSR8) & 0xffff;
		dev->stats.rx_errors++;
		tulip_dma_start(tp);
	}
	if (csr5 & PCI_ERROR)
		printk(KERN_ERR "(%lu) System Error occurred (%d)\n", tp->nir,
		       int((csr5 >> 23) & 7));
	tulip_write(tp, CSR5, ERROR_CAUSES);
	return 1;
}

// Too much work in one call: everything acknowledged, the causes seen masked until the
// chip's timer fires.
[[gnu::noinline, gnu::cold]] void
tulip_storm_cut(tulip_priv *tp, u32 csr5, unsigned tx, int others)
{
	if (tulip_debug > 1)
		printk(KERN_WARNING "Too much work during an interrupt, csr5=0x%08x. (%lu) "
				    "(%d,%d,%d)\n", csr5, tp->nir, int(tx), 0, others);
	tulip_write(tp, CSR5, 0x8001ffff);
	if (tp->flags & HAS_INTR_MITIGATION)
		tulip_write(tp, CSR11, 0x8B240000);
	if (tp->chip_id == LC82C168) {
		tulip_write(tp, CSR7, 0);
		mod_timer(&tp->timer, jiffies + 2);
	} else {
		tulip_write(tp, CSR7, ((~csr5) & 0x0001ebef) | ABNORMAL_INTR | TIMER_INTR);
		tulip_write(tp, CSR11, 0x12);
	}
}

// The debug lines of the handler, out of line: in line, their texts and arguments held
// registers across the whole loop, which every interrupt paid to set up and save.
[[gnu::noinline, gnu::cold]] void
tulip_debug_ack(tulip_priv *tp, u32 csr5)
{
	printk(KERN_DEBUG "interrupt  csr5=%#8.8x new csr5=%#8.8x\n", csr5, tulip_read(tp, CSR5));
}

[[gnu::noinline, gnu::cold]] void
tulip_debug_tx_stopped(tulip_priv *tp, u32 csr5)
{
	printk(KERN_WARNING "The transmitter stopped.  CSR5 is %x, CSR6 %x, new CSR6 %x\n", csr5,
	       tulip_read(tp, CSR6), tp->csr6);
}

[[gnu::noinline, gnu::cold]] void
tulip_debug_timer(u32 csr5)
{
	printk(KERN_ERR "Re-enabling interrupts, %08x\n", csr5);
}

[[gnu::noinline, gnu::cold]] void
tulip_debug_exit(tulip_priv *tp)
{
	printk(KERN_DEBUG "exiting interrupt, csr5=%#04x\n", tulip_read(tp, CSR5));
}

} // namespace

int
tulip_interrupt(unsigned, void *cookie)
{
	auto *dev = static_cast<net_device *>(cookie);
	tulip_priv *tp = tulip_priv_of(dev);
	u32 csr5 = tulip_read(tp, CSR5);
	if (!(csr5 & SUMMARY_BITS))
		return IRQ_UNCLAIMED;
	// A controller that went away reads all ones: it raised nothing, and nothing of it can
	// be trusted or reset.
	if (csr5 == CSR5_GONE)
		return IRQ_UNCLAIMED;
	tp->nir++;
	const u32 mask = tulip_chip(tp).valid_intrs;
	int budget = tulip_max_interrupt_work;
	unsigned tx = 0;
	int others = 0;
	bool rx_scheduled = false;
	for (;;) {
		if (!rx_scheduled && (csr5 & RX_PENDING)) {
			rx_scheduled = true;
			tulip_write(tp, CSR7, mask & ~RX_CAUSES);
			napi_schedule(&tp->napi);
			if (!(csr5 & ONLY_RX_LEFT))
				break;
		}
		// The poll clears receive done and no-buffer itself.
		tulip_write(tp, CSR5, csr5 & ACK_EXCEPT_RX);
		if (tulip_debug > 4)
			tulip_debug_ack(tp, csr5);
		if (csr5 & TX_CAUSES) {
			assert_irqs_disabled();
			tx += tulip_tx_reclaim_locked(dev);
			if (csr5 & TX_DIED) {
				if (tulip_debug > 2)
					tulip_debug_tx_stopped(tp, csr5);
				tulip_dma_restart(tp);
			}
		}
		if (csr5 & ABNORMAL_INTR)
			others += tulip_abnormal(dev, tp, csr5);
		if (csr5 & TIMER_INTR) {
			if (tulip_debug > 2)
				tulip_debug_timer(csr5);
			tulip_write(tp, CSR7, mask);
			others++;
		}
		if (tx > STORM_LIMIT || others > STORM_LIMIT) {
			tulip_storm_cut(tp, csr5, tx, others);
			break;
		}
		if (--budget <= 0)
			break;
		csr5 = tulip_read(tp, CSR5);
		if (csr5 == CSR5_GONE)
			return IRQ_CLAIMED;
		if (rx_scheduled)
			csr5 &= ~RX_CAUSES;
		if (!(csr5 & LOOP_CAUSES))
			break;
	}
	const u32 csr8 = tulip_read(tp, CSR8);
	const u32 missed = csr8 == CSR5_GONE ? 0 : csr8 & 0x1ffff;
	if (missed)
		dev->stats.rx_dropped += (missed & 0x10000) ? 0x10000 : missed;
	if (tulip_debug > 4)
		tulip_debug_exit(tp);
	return IRQ_CLAIMED;
}

} // namespace kernel
