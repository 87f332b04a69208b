// A terminal port: the lasting state of one terminal line, which outlives the tty_struct
// records opened and closed on it. It carries the flip buffer, the open counts, the wait
// queues, the line flags and an optional transmit page, and the shared open, close,
// hang-up and carrier-wait logic that drivers plug their hardware into through
// tty_port_callbacks (tty_port.cpp).
//
// Locks: the port lock is an interrupts-off section (one processor) guarding count,
// blocked_open, tty and the flag changes made with them; it is never held across a sleep.
// The port mutex serialises activate against shutdown; buf_mutex guards xmit_buf. The
// initialized, closing and suspended bits change with atomic bit operations.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/sched/wait.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

struct device;
struct file;
struct sysfs_attribute_set;
struct tty_driver;
struct tty_port;
struct tty_struct;

// The driver's hardware hooks; every slot may be null.
struct tty_port_callbacks {
	int (*carrier_raised)(tty_port *port);		// null: carrier always on
	void (*dtr_rts)(tty_port *port, int on);	// null: no modem lines
	void (*shutdown)(tty_port *port);		// stop the hardware
	int (*activate)(tty_port *port, tty_struct *tty);	// start it on first open
	void (*destruct)(tty_port *port);		// null: kfree of the record
};

// Bit numbers of tty_port::flags.
enum : unsigned {
	TTY_PORT_HUP_NOTIFY = 0,	// an interrupted open reports EAGAIN, not a restart
	TTY_PORT_CLOSING = 27,
	TTY_PORT_ACTIVE = 29,		// a process has the line open
	TTY_PORT_SUSPENDED = 30,
	TTY_PORT_INITIALIZED = 31,	// the hardware is active
};

constexpr int TTY_PORT_CLOSE_DELAY = 50;	// ticks (0.5 s)
constexpr int TTY_PORT_CLOSING_WAIT = 3000;	// ticks (30 s)
constexpr int TTY_PORT_CLOSING_WAIT_NONE = 65535;	// do not wait for output at close

struct tty_port {
	flip_head buf;			// first member: the flip buffer functions rely on it
	tty_struct *tty;		// bound terminal, with a reference (port lock)
	tty_struct *itty;		// back-pointer set by the terminal core; no reference
	const tty_port_callbacks *ops;
	spinlock lock;			// the port lock, taken with interrupts off
	// Port lock.
	int blocked_open;		// openers waiting in tty_port_block_til_ready
	int count;			// opens of the line
	wait_queue_head open_wait;	// "&port->open_wait"
	wait_queue_head close_wait;	// "&port->close_wait"
	wait_queue_head delta_msr_wait;	// "&port->delta_msr_wait"
	unsigned long flags;		// bit numbers TTY_PORT_
	unsigned console : 1;		// the line carries the system console
	unsigned low_latency : 1;
	struct mutex mutex;		// "&port->mutex": activation against shutdown
	struct mutex buf_mutex;		// "&port->buf_mutex": xmit_buf
	u8 *xmit_buf;			// one page, or null
	unsigned close_delay;		// ticks before blocked openers are woken after close
	unsigned closing_wait;		// ticks to wait for output at close
	int drain_delay;		// characters left in the hardware after "empty"
	atomic_t kref;			// starts at 1; the last tty_port_put destroys the port
};
static_assert(__builtin_offsetof(tty_port, buf) == 0);

inline bool
tty_port_flag_test(const tty_port *port, unsigned bit)
{
	return (__atomic_load_n(&port->flags, __ATOMIC_RELAXED) >> bit) & 1;
}
inline void
tty_port_flag_set(tty_port *port, unsigned bit)
{
	__atomic_fetch_or(&port->flags, 1ul << bit, __ATOMIC_SEQ_CST);
}
inline void
tty_port_flag_clear(tty_port *port, unsigned bit)
{
	__atomic_fetch_and(&port->flags, ~(1ul << bit), __ATOMIC_SEQ_CST);
}
inline bool
tty_port_flag_test_and_clear(tty_port *port, unsigned bit)
{
	return (__atomic_fetch_and(&port->flags, ~(1ul << bit), __ATOMIC_SEQ_CST) >> bit) & 1;
}
inline bool tty_port_initialized(const tty_port *p) { return tty_port_flag_test(p, TTY_PORT_INITIALIZED); }
inline bool tty_port_active(const tty_port *p) { return tty_port_flag_test(p, TTY_PORT_ACTIVE); }

// Life of the record. tty_port_init zeroes it first.
void tty_port_init(tty_port *port);
void tty_port_destroy(tty_port *port);		// driver-owned record: frees the chunks
void tty_port_put(tty_port *port);		// null: nothing; the last put destroys

// Driver tables and nodes.
void tty_port_link_device(tty_port *port, tty_driver *driver, unsigned index);
[[nodiscard]] device *tty_port_register_device(tty_port *port, tty_driver *driver,
					       unsigned index, device *parent);
[[nodiscard]] device *tty_port_register_device_attr(tty_port *port, tty_driver *driver,
						    unsigned index, device *parent,
						    void *drvdata,
						    const sysfs_attribute_set **attr_groups);
// The transmit page: 0 or -ENOMEM; may sleep.
[[nodiscard]] int tty_port_alloc_xmit_buf(tty_port *port);
void tty_port_free_xmit_buf(tty_port *port);

// The bound terminal, with a reference, or null; and binding (null unbinds).
[[nodiscard]] tty_struct *tty_port_tty_get(tty_port *port);
void tty_port_tty_set(tty_port *port, tty_struct *tty);

// Modem lines and carrier.
[[nodiscard]] int tty_port_carrier_raised(tty_port *port);
void tty_port_raise_dtr_rts(tty_port *port);
void tty_port_lower_dtr_rts(tty_port *port);

// Hang-up and wake-up of the bound terminal.
void tty_port_hangup(tty_port *port);
void tty_port_tty_hangup(tty_port *port, bool check_clocal);
void tty_port_tty_wakeup(tty_port *port);
// Shuts the hardware down once (never a console port); tty may be null.
void tty_port_quiesce(tty_port *port, tty_struct *tty);

// Open and close, called from a driver's install, open and close with the terminal locked.
[[nodiscard]] int tty_port_install(tty_port *port, tty_driver *driver, tty_struct *tty);
[[nodiscard]] int tty_port_open(tty_port *port, tty_struct *tty, file *f);
[[nodiscard]] int tty_port_block_til_ready(tty_port *port, tty_struct *tty, file *f);
// 1 for the last close (the caller shuts down), else 0.
[[nodiscard]] int tty_port_close_start(tty_port *port, tty_struct *tty, file *f);
void tty_port_close_end(tty_port *port, tty_struct *tty);
void tty_port_close(tty_port *port, tty_struct *tty, file *f);

} // namespace kernel
