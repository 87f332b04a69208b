// The serial core: a UART driver describes its group of lines as a uart_family and each
// UART as a uart_line with its uart_line_operations; the core registers one terminal driver
// per family, keeps per line a uart_line_state (terminal port and 4096-byte transmit ring)
// and gives the family's lines the serial terminal operations (serial_tty_ops.cpp).
//
// Locks: uart_register_mutex (adding and removing lines) before a port's mutex (open,
// close, hang-up, start-up, shutdown, reconfiguring ioctls) before the line lock, an
// interrupts-off section shared with the driver's interrupt handler that guards the ring,
// flow_char, the modem outputs, hardware_stopped, status and the counters.
#pragma once

#include <kernel/irq/irqflags.h>
#include <kernel/locking/spinlock.h>
#include <kernel/tty/tty_port.h>
#include <kernel/types.h>
#include <uapi/dev/serial.h>
#include <uapi/dev/termbits.h>

namespace kernel {

struct console;
struct device;
struct module;
struct sysfs_attribute_set;
struct tty_driver;
struct tty_driver_operations;
struct tty_struct;
struct uart_line;

constexpr unsigned UART_XMIT_SIZE = 4096;
constexpr unsigned WAKEUP_CHARS = 256;	// writers are woken below this many queued characters

// Power states of a line.
constexpr int UART_PM_ON = 0, UART_PM_OFF = 3, UART_PM_UNDEFINED = 4;

// uart_line::flags.
enum : u32 {
	UPF_SAK = 0x4,
	UPF_SPD_HI = 0x10,
	UPF_SPD_VHI = 0x20,
	UPF_SPD_CUST = 0x30,
	UPF_SPD_SHI = 0x1000,
	UPF_SPD_WARP = 0x1010,
	UPF_SPD_MASK = 0x1030,
	UPF_AUTO_IRQ = 0x80,
	UPF_HARDPPS_CD = 0x800,
	UPF_LOW_LATENCY = 0x2000,
	UPF_USR_MASK = 0x3030,
	UPF_CHANGE_MASK = 0x17fff,
	UPF_HARD_FLOW = 0x200000,
	UPF_SOFT_FLOW = 0x400000,
	UPF_FIXED_TYPE = 0x08000000,
	UPF_BOOT_AUTOCONF = 0x10000000,
	UPF_FIXED_PORT = 0x20000000,
	UPF_DEAD = 0x40000000,
};

// uart_line::status.
constexpr u32 UPSTAT_CTS_ENABLE = 0x1, UPSTAT_DCD_ENABLE = 0x2;

// config_port flags.
constexpr int UART_CONFIG_TYPE = 1, UART_CONFIG_IRQ = 2;

// Receive-status bit the core never sees from hardware: set on every character, it is in
// the ignore mask while reception is off.
constexpr u32 UART_DUMMY_RSR_RX = 0x100;

// The low-level operations a UART driver supplies. Those marked optional may be null; the
// others are called without a check. set_modem_control, start_transmit and stop_transmit
// run with the line lock held.
struct uart_line_operations {
	unsigned (*transmitter_empty)(uart_line *line);
	void (*set_modem_control)(uart_line *line, unsigned outputs);
	unsigned (*get_modem_status)(uart_line *line);
	void (*stop_transmit)(uart_line *line);
	void (*start_transmit)(uart_line *line);
	void (*throttle)(uart_line *line);			// optional
	void (*unthrottle)(uart_line *line);			// optional
	void (*send_flow_char)(uart_line *line, char c);	// optional
	void (*stop_receive)(uart_line *line);
	void (*enable_modem_status)(uart_line *line);		// optional
	void (*set_break)(uart_line *line, int state);
	int (*startup)(uart_line *line);
	void (*shutdown)(uart_line *line);
	void (*flush_buffer)(uart_line *line);			// optional
	void (*set_termios)(uart_line *line, termios *new_termios, const termios *old);
	void (*ldisc_changed)(uart_line *line, int discipline);	// optional
	void (*pm)(uart_line *line, int state, int old_state);	// optional
	const char *(*type)(uart_line *line);			// optional
	void (*release_port)(uart_line *line);
	int (*request_port)(uart_line *line);
	void (*config_port)(uart_line *line, int flags);
	int (*verify_port)(uart_line *line, const serial_line_info *info);	// optional
	int (*ioctl)(uart_line *line, unsigned cmd, unsigned long arg);	// optional
};

// The transmit ring: head is where the next character goes, tail the next to send.
struct uart_ring {
	u8 *buf;		// a 4096-byte page, or null while the line is not started
	unsigned head;
	unsigned tail;
};

inline unsigned
uart_ring_pending(const uart_ring *r)
{
	return (r->head - r->tail) & (UART_XMIT_SIZE - 1);
}
inline unsigned
uart_ring_space(const uart_ring *r)
{
	return (r->tail - r->head - 1) & (UART_XMIT_SIZE - 1);
}

struct uart_line_state {
	tty_port port;
	int pm_state;		// UART_PM_
	uart_ring ring;		// line lock
	uart_line *line;	// the bound UART, null while none
};

struct uart_counters {
	u32 cts, dsr, rng, dcd, rx, tx, frame, overrun, parity, brk, buf_overrun;
};

struct uart_line {
	spinlock lock;			// the line lock; take it with irq_spin_guard
	unsigned long iobase;		// 0 when memory-mapped
	u8 *membase;
	void (*handle_break)(uart_line *line);	// optional, called for every received break
	unsigned irq;
	unsigned uartclk;		// Hz
	unsigned fifosize;
	u8 flow_char;			// XON or XOFF waiting to be sent, 0 for none
	u8 regshift;
	u8 iotype;			// UPIO_
	u32 read_status_mask;
	u32 ignore_status_mask;
	uart_line_state *state;
	uart_counters icount;
	console *cons;
	unsigned long sysrq;		// SysRq window deadline in ticks; 0 when closed
	u32 flags;			// UPF_
	u32 status;			// UPSTAT_
	int hardware_stopped;
	unsigned mctrl;			// modem outputs, TIOCM_ bits
	unsigned timeout;		// ticks to send a full FIFO, plus 2
	unsigned type;			// 0: unknown, not usable
	const uart_line_operations *ops;
	unsigned custom_divisor;
	unsigned line;			// index in the family
	u32 mapbase;
	device *dev;
	u8 hub6;
	u8 suspended;
	u8 irq_wake;
	const sysfs_attribute_set *attr_group;		// optional extra group
	const sysfs_attribute_set **tty_groups;		// built by uart_add_one_port
};

// I/O kinds (uart_line::iotype).
constexpr u8 UPIO_PORT = 0, UPIO_HUB6 = 1, UPIO_MEM = 2;

struct uart_family {
	module *owner;
	const char *driver_name;
	const char *dev_name;		// "ttyS"
	int major;
	int minor;
	unsigned nr;
	console *cons;
	uart_line_state *state;		// nr records, allocated at registration
	tty_driver *tty_driver;
};

// Registration (serial_core.cpp). All may sleep; none may be called from interrupts.
[[nodiscard]] int uart_register_driver(uart_family *family);
void uart_unregister_driver(uart_family *family);
[[nodiscard]] int uart_add_one_port(uart_family *family, uart_line *line);
[[nodiscard]] int uart_remove_one_port(uart_family *family, uart_line *line);

// Power management: a suspended line is stopped, drained, shut down and powered off (a
// console line keeps running while "printk.console_suspend" is off); resume starts it
// again with its terminal's settings and modem outputs. Both always 0; may sleep.
int uart_suspend_port(uart_family *family, uart_line *line);
int uart_resume_port(uart_family *family, uart_line *line);

// Called by drivers' interrupt handlers with the line lock held.
void uart_insert_char(uart_line *line, u32 status, u32 overrun, unsigned ch, u8 flag);
void uart_handle_dcd_change(uart_line *line, bool carrier);
void uart_handle_cts_change(uart_line *line, bool cts);
void uart_write_wakeup(uart_line *line);

// Line life, for the terminal operations: port mutex held.
[[nodiscard]] int uart_line_startup(tty_struct *tty, uart_line_state *state, bool raise_lines);
void uart_line_shutdown(tty_struct *tty, uart_line_state *state);
void uart_line_apply_termios(tty_struct *tty, uart_line_state *state, const termios *old);
void uart_change_pm(uart_line_state *state, int pm_state);
// Sets and clears modem outputs under the line lock, telling the driver of a change.
void uart_update_mctrl(uart_line *line, unsigned set, unsigned clear);

// Settings and console support (serial_settings.cpp). Pure or line-locked; never sleep.
void uart_update_timeout(uart_line *line, tcflag_t cflag, unsigned baud);
[[nodiscard]] unsigned uart_get_divisor(uart_line *line, unsigned baud);
// The rate to program, or 0 (after a warning) when no rate between min and max fits.
[[nodiscard]] unsigned uart_get_baud_rate(uart_line *line, termios *new_termios,
					  const termios *old, unsigned min, unsigned max);
// The standard rate nearest to a rate read back from a divisor.
[[nodiscard]] unsigned uart_nearest_standard_baud(unsigned baud);
void uart_console_write(uart_line *line, const char *s, unsigned count,
			void (*putchar)(uart_line *line, int ch));
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
// cflag of a console's settings: CREAD, HUPCL, CLOCAL, speed, size, parity, flow.
[[nodiscard]] tcflag_t uart_console_cflag(int baud, int parity, int bits, int flow);
[[nodiscard]] int uart_set_options(uart_line *line, console *co, int baud, int parity, int bits,
				   int flow);
[[nodiscard]] tty_driver *uart_console_tty_device(console *co, int *index);
[[nodiscard]] int uart_match_port(const uart_line *a, const uart_line *b);
void uart_line_get_info(uart_line_state *state, serial_line_info *info);
[[nodiscard]] int uart_line_set_info(tty_struct *tty, uart_line_state *state,
				     const serial_line_info *info);
// The attribute group of every serial terminal device.
extern const sysfs_attribute_set uart_line_attr_group;

// The family's terminal operations (serial_tty_ops.cpp).
extern const tty_driver_operations uart_tty_ops;

} // namespace kernel
