// The tulip-family Ethernet driver, shared by its files: the chip table, the controller's
// registers and descriptors, the per-controller record and the operations one file offers
// the others.
//
// Files: chips.cpp (the chip and media tables), platform.cpp (probe, removal, statistics,
// parameters), mii.cpp (management bus and the MII ioctls), media.cpp (media selection and
// link timers), open.cpp (rings, bringing the controller up and down), transmit.cpp,
// interrupt.cpp, poll.cpp (NAPI receive), rx_store.cpp and rx_store.h (the sent receive
// copies kept for the next copies) and rx_mode.cpp (the receive filter).
//
// Locks: one device lock, which on this one processor is an interrupts-off section,
// guards the transmit ring with cur_tx/dirty_tx and every rewrite of CSR6. The receive ring
// with cur_rx/dirty_rx belongs to the NAPI poll; shutdown touches it only after NAPI is
// disabled and the controller's interrupts are masked.
#pragma once

#include <asm/mm/io.h>
#include <kernel/dma_addr.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

struct device;
struct ethtool_ops;
struct ifreq;
struct net_device;
struct platform_device;
struct sk_buff;

// ---- Registers: CSRn at 8 * n of the window ----

constexpr u32 CSR0 = 0x00, CSR1 = 0x08, CSR2 = 0x10, CSR3 = 0x18, CSR4 = 0x20, CSR5 = 0x28,
	      CSR6 = 0x30, CSR7 = 0x38, CSR8 = 0x40, CSR9 = 0x48, CSR11 = 0x58, CSR12 = 0x60,
	      CSR13 = 0x68, CSR14 = 0x70, CSR15 = 0x78, CSR18 = 0x88;
// Comet registers: station address, multicast hash.
constexpr u32 TULIP_COMET_STATION0 = 0xa4, TULIP_COMET_STATION1 = 0xa8,
	      TULIP_COMET_HASH0 = 0xac, TULIP_COMET_HASH1 = 0xb0;
// PNIC management register and the Macronix/PNIC extra registers.
constexpr u32 TULIP_PNIC_MII = 0xa0, TULIP_PNIC_PHY = 0xb8, TULIP_MXIC_REG80 = 0x80;

// CSR5 status causes.
enum : u32 {
	TX_INTR = 0x1,
	TX_DIED = 0x2,
	TX_NO_BUF = 0x4,
	TX_JABBER = 0x8,
	LINK_PASS = 0x10,
	TX_FIFO_UNDERFLOW = 0x20,
	RX_INTR = 0x40,
	RX_NO_BUF = 0x80,
	RX_DIED = 0x100,
	RX_JABBER = 0x200,
	TIMER_INTR = 0x800,
	LINK_FAIL = 0x1000,
	PCI_ERROR = 0x2000,
	ABNORMAL_INTR = 0x8000,
	NORMAL_INTR = 0x10000,
	CSR5_PROCESS_STATES = 0x007e0000,
	CSR5_GONE = 0xffffffff,		// every register of a vanished controller reads ones
};

// CSR6 operation mode.
enum : u32 {
	CSR6_RX_ON = 0x0002,
	CSR6_PASS_MULTICAST = 0x0080,
	CSR6_PROMISC = 0x0040,
	CSR6_FULL_DUPLEX = 0x0200,
	CSR6_TX_ON = 0x2000,
	CSR6_RXTX = CSR6_RX_ON | CSR6_TX_ON,
	CSR6_FILTER_BITS = 0x00d5,
	CSR6_TX_THRESHOLD = 0xc000,
	CSR6_STORE_FORWARD = 0x00200000,
};

// ---- Descriptors: 16 bytes, four little-endian words, in the coherent ring block ----

struct tulip_desc {
	u32 status;
	u32 length;		// control: buffer size and flags
	u32 buffer1;
	u32 buffer2;		// the next descriptor
};
static_assert(sizeof(tulip_desc) == 16, "the controller walks 16-byte descriptors");

constexpr u32 DESC_OWNED = 0x80000000;
constexpr u32 DESC_RING_WRAP = 0x02000000;
// Transmit control bits.
constexpr u32 TX_DESC_IRQ = 0x80000000, TX_DESC_LAST = 0x40000000, TX_DESC_FIRST = 0x20000000,
	      TX_DESC_SETUP = 0x08000000, TX_DESC_HASH_SETUP = 0x00400000;
constexpr u32 TX_FRAME = TX_DESC_LAST | TX_DESC_FIRST;		// 0x60000000
constexpr u32 TX_FRAME_IRQ = TX_DESC_IRQ | TX_FRAME;		// 0xE0000000

constexpr unsigned RX_RING_SIZE = 128, TX_RING_SIZE = 32;
constexpr unsigned TULIP_RING_BYTES = 2560;	// receive ring, then the transmit ring at 2048
constexpr unsigned TULIP_TX_RING_OFFSET = RX_RING_SIZE * sizeof(tulip_desc);
static_assert(TULIP_TX_RING_OFFSET == 2048 &&
	      TULIP_TX_RING_OFFSET + TX_RING_SIZE * sizeof(tulip_desc) == TULIP_RING_BYTES);
constexpr unsigned PKT_BUF_SZ = 1540;
constexpr unsigned TULIP_MAX_FRAME = 1518;	// without the check sequence
constexpr unsigned TULIP_SETUP_FRAME_SIZE = 192;
constexpr int TULIP_NAPI_WEIGHT = 16;
constexpr int TULIP_TX_TIMEOUT = 400;		// ticks
// In flight: a completion interrupt at this count, and the queue stops at the second.
constexpr unsigned TX_IRQ_MARK = TX_RING_SIZE / 2, TX_QUEUE_FULL = TX_RING_SIZE - 2;

// ---- The chip table ----

enum : u32 {
	DC21140 = 2, DC21143 = 3, LC82C168 = 4, MX98713 = 5, MX98715 = 6, MX98725 = 7,
	AX88140 = 8, PNIC2 = 9, COMET = 10, COMPEX9881 = 11, I21145 = 12, CONEXANT = 14,
	ADM8668 = 15, TULIP_CHIP_COUNT = 16,
};

// Capability flags the driver consults.
enum : u32 {
	MC_HASH_ONLY = 0x0020,
	HAS_NWAY = 0x0040,
	HAS_INTR_MITIGATION = 0x0100,
	IS_ASIX = 0x0200,
	COMET_MAC_ADDR = 0x0800,
};

struct tulip_chip_info {
	const char *name;	// null: an empty row
	u32 io_size;
	u32 valid_intrs;	// CSR7's mask, and CSR5's acknowledge mask
	u32 flags;
	void (*media_timer)(unsigned long data);	// data: the net_device
	work_func_t media_task;				// null: none
};

extern const tulip_chip_info tulip_chip_table[TULIP_CHIP_COUNT];

// The media of each interface port: names and capability bits.
enum : u8 {
	MEDIA_IS_FD = 0x01,
	MEDIA_ALWAYS_FD = 0x02,
	MEDIA_IS_MII = 0x04,
	MEDIA_IS_FIBRE = 0x08,
	MEDIA_IS_100 = 0x10,
};
constexpr unsigned TULIP_PORT_100BASETX = 3, TULIP_PORT_MII = 11;
extern const char *const tulip_media_names[32];
extern const u8 tulip_media_cap[32];

// ---- The per-controller record, zero at allocation ----

struct tulip_buffer {
	sk_buff *skb;		// null: none (or a setup frame, or a dummy)
	dma_addr_t mapping;	// 0 when none
};

// The sent receive copies a port keeps for its own next copies: a ring of slots with
// free-running counts of the buffers put in (by any port's transmit reclaim) and taken
// out (by this port's poll alone). rx_store.h says how.
constexpr unsigned TULIP_RX_STORE_SLOTS = 32;
static_assert((TULIP_RX_STORE_SLOTS & (TULIP_RX_STORE_SLOTS - 1)) == 0);
struct tulip_rx_store {
	sk_buff *kept[TULIP_RX_STORE_SLOTS];
	u32 in, out;
};

struct tulip_priv {
	volatile tulip_desc *rx_ring;
	volatile tulip_desc *tx_ring;
	dma_addr_t rx_ring_dma;
	dma_addr_t tx_ring_dma;
	tulip_buffer tx_buffers[TX_RING_SIZE];
	tulip_buffer rx_buffers[RX_RING_SIZE];
	alignas(16) u16 setup_frame[TULIP_SETUP_FRAME_SIZE / 2];
	u32 chip_id;
	u32 revision;
	u32 flags;
	napi napi;
	wheel_timer timer;	// media timer
	wheel_timer oom_timer;
	wheel_timer reap_timer;	// reclaims transmit slots no completion interrupt will
	u32 mc_filter[2];	// last values of the hash registers
	// Free-running ring indexes; a slot is the index modulo the ring size.
	u32 cur_rx, cur_tx, dirty_rx, dirty_tx;
	bool mit_on;
	unsigned full_duplex : 1, full_duplex_lock : 1, default_port : 4, media_lock : 1,
		mediasense : 1, nway : 1, nwayset : 1, timeout_recovery : 1,
		gone_reported : 1;	// the log says the controller does not answer
	u32 csr0;		// bus mode (0 on this board)
	u32 csr6;		// operation mode image
	u32 wolinfo_supported, wolinfo_enabled;
	u16 lpar;		// link partner ability
	u16 advertising;	// of PHY 0
	u16 sym_advertise;	// NWay advertisement
	u8 saved_if_port;
	platform_device *pdev;
	device *dmadev;
	int irq;
	unsigned long nir;	// interrupts taken
	u8 *base;		// register window
	work_struct media_work;
	net_device *dev;
	tulip_rx_store rx_store;
};

// In line: every frame sent and every interrupt asks.
[[nodiscard]] inline tulip_priv *
tulip_priv_of(const net_device *dev)
{
	return static_cast<tulip_priv *>(netdev_priv(dev));
}

inline u32
tulip_read(const tulip_priv *tp, u32 reg)
{
	return ioread32(tp->base + reg);
}

inline void
tulip_write(tulip_priv *tp, u32 reg, u32 value)
{
	iowrite32(value, tp->base + reg);
}

inline const tulip_chip_info &
tulip_chip(const tulip_priv *tp)
{
	return tulip_chip_table[tp->chip_id];
}

// Working values of the parameters "tulip.tulip_debug" (read at every use, by the receive
// poll once a poll), "tulip.rx_copybreak" and "tulip.max_interrupt_work" (copied at
// start-up).
extern int tulip_debug;
extern int tulip_rx_copybreak;
extern int tulip_max_interrupt_work;

// ---- platform.cpp ----

// Stops the receive and transmit processes and waits (at most 1.3 ms) until they have.
void tulip_stop_rxtx(tulip_priv *tp);
// Stops the transmit queue, refusing (with a warning) on a device not yet registered.
void tulip_queue_stop(net_device *dev);

// ---- ethtool.cpp ----

extern const ethtool_ops tulip_ethtool_ops;

// ---- open.cpp ----

int tulip_open(net_device *dev);
int tulip_close(net_device *dev);
// Starts both processes with csr6; stops them, waits 5 us and starts them again.
void tulip_dma_start(tulip_priv *tp);
void tulip_dma_restart(tulip_priv *tp);
// Gives every slot from dirty_rx to cur_rx a buffer: the number allocated. NAPI context
// (or with the controller's interrupt off).
int tulip_rx_refill(net_device *dev);
// Whether the controller forgot the rings tulip_up gave it (it was reset, or lost power).
[[nodiscard]] bool tulip_setup_lost(tulip_priv *tp);
// Sets a running controller up again from scratch: frames in flight are dropped, both
// rings rebuilt, then tulip_up. Process context, without the device lock; may sleep.
void tulip_reinit(net_device *dev);

// ---- transmit.cpp ----

int tulip_transmit(sk_buff *skb, net_device *dev);
// Frees the buffers of finished slots from dirty_tx, wakes the queue below the mark:
// the number reclaimed. Device lock held.
unsigned tulip_tx_reclaim_locked(net_device *dev);
void tulip_reap_timer(unsigned long data);
void tulip_tx_timeout(net_device *dev);
// Restarts the transmitter after a time-out. Device lock held.
void tulip_tx_recover_locked(net_device *dev);

// ---- rx_store.cpp ----

// The port's store takes sent copies from now on (the port opens) or no longer, its kept
// buffers freed (the port closes, its poll disabled). Process context.
void tulip_rx_store_open(tulip_priv *tp);
void tulip_rx_store_close(tulip_priv *tp);

// ---- interrupt.cpp, poll.cpp ----

int tulip_interrupt(unsigned irq, void *cookie);
int tulip_poll(napi *context, int budget);
void tulip_oom_timer(unsigned long data);

// ---- rx_mode.cpp ----

void tulip_set_rx_mode(net_device *dev);
// Queues a perfect-filtering setup frame holding only the station address at cur_tx
// (chips that filter through setup frames, at start-up). Device lock held.
void tulip_setup_frame_station_only(net_device *dev);

// ---- mii.cpp ----

[[nodiscard]] int tulip_mii_read(net_device *dev, int phy_id, int location);
void tulip_mii_write(net_device *dev, int phy_id, int location, int value);
int tulip_mii_ioctl(net_device *dev, ifreq *ifr, int cmd);

// ---- media.cpp ----

// The per-chip media set-up of tulip_up: the first media tick, in ticks from now.
[[nodiscard]] unsigned long tulip_media_up(net_device *dev);
void tulip_media_select(net_device *dev, bool startup);
// -2 no PHY, -1 no link, 0 unchanged, 1 duplex or speed changed and applied.
[[nodiscard]] int tulip_mii_duplex_check(net_device *dev);
// The carrier from the link bit of PHY 0 (the board's chip). fresh: the state before
// does not count, so a loss latched then is read past.
void tulip_link_carrier(net_device *dev, bool fresh);
void tulip_media_tick(unsigned long data);
void tulip_media_work(work_struct *work);
void tulip_21142_media_work(work_struct *work);
void tulip_comet_timer(unsigned long data);
void tulip_mxic_timer(unsigned long data);
void tulip_pnic_timer(unsigned long data);
void tulip_pnic2_timer(unsigned long data);
void tulip_21142_nway_start(net_device *dev);
void tulip_pnic2_nway_start(net_device *dev);
void tulip_pnic_nway(net_device *dev);

} // namespace kernel
