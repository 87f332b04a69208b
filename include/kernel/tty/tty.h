// The terminal core: terminal drivers (`tty_driver`) with their 31-slot operation table, the
// open-terminal record (`tty_struct`), driver registration, line nodes in the class "tty",
// the file operations of terminal nodes and the life of an open terminal.
//
// Locks, in the order they are taken: tty_mutex (driver list, terminal tables, open against
// final release, controlling-terminal changes), then a terminal's ldisc_sem (for writing),
// then its legacy_mutex (tty_lock); two terminals are locked in address order
// (tty_lock_pair). All of these sleep.
//
// References: a tty_struct starts with one reference (dropped by tty_release_final); the
// per-terminal lock, ports and the controlling-terminal code hold more. The last
// tty_kref_put queues the release work on the system work queue, which frees the terminal.
// Every live terminal holds one reference of its driver and of the driver's owner module.
#pragma once

#include <asm/bitops.h>
#include <kernel/device/cdev.h>
#include <kernel/kref.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list.h>

#include <uapi/dev/termbits.h>

#include <kernel/tty/tty_ldisc.h>	// tty_struct embeds the ldisc semaphore

namespace kernel {

struct device;
struct device_class;
struct sysfs_attribute_set;
struct task_struct;
struct fasync_entry;
struct file;
struct file_operations;
struct inode;
struct ldisc_instance;
struct module;
struct pid;
struct poll_registration;
struct tty_driver;
struct tty_port;
struct tty_struct;

// Magic words of the terminal records.
constexpr int TTY_MAGIC = 0x5401;
constexpr int TTY_DRIVER_MAGIC = 0x5402;
constexpr int TTY_LDISC_MAGIC = 0x5403;
constexpr u32 TTY_FREED_MAGIC = 0xDEADDEAD;

// tty_driver::type and ::subtype.
constexpr short TTY_DRIVER_TYPE_PTY = 4;
constexpr short PTY_TYPE_MASTER = 1;
constexpr short PTY_TYPE_SLAVE = 2;

// tty_driver::flags.
enum : unsigned long {
	TTYDRV_REGISTERED = 0x01,	// the last reference also removes nodes and saved termios
	TTYDRV_FRESH_TERMIOS = 0x02,	// every first open starts from the initial termios
	TTYDRV_RAW_PASSTHROUGH = 0x04,	// never reports breaks or errors
	TTYDRV_OWN_NODES = 0x08,	// the driver registers its line nodes itself
	TTYDRV_DEVPTS_LINES = 0x10,	// no terminal or saved-termios table
	TTYDRV_TIMED_BREAK = 0x20,	// set_break takes a duration in ms
	TTYDRV_ONE_CDEV = 0x40,		// one character device for all lines; no port table
	TTYDRV_UNNUMBERED = 0x80,	// one line named by the device name alone
};

// Bit numbers of tty_struct::flags.
enum : unsigned {
	TTYF_INPUT_THROTTLED = 0,
	TTYF_IO_FAILED = 1,
	TTYF_PEER_CLOSED = 2,
	TTYF_EXCLUSIVE = 3,
	TTYF_WAKEUP_ON_ROOM = 5,
	TTYF_LAST_CLOSE = 7,
	TTYF_LDISC_OPEN = 11,
	TTYF_PTY_LOCKED = 16,
	TTYF_UNSPLIT_WRITES = 17,
	TTYF_HUNG_UP = 18,
	TTYF_HANGUP_RUNNING = 21,
	TTYF_LDISC_HALTED = 22,
};

// tty_struct::flow_change.
constexpr int FLOW_THROTTLE_PENDING = 1;
constexpr int FLOW_UNTHROTTLE_PENDING = 2;

// tty_struct::flow bits.
constexpr unsigned long TTY_FLOW_STOPPED = 0x1;		// output held
constexpr unsigned long TTY_FLOW_USER_STOPPED = 0x2;	// held by request 0x5406

// The operations of a terminal driver, every slot optional; the comment says what the core
// does when it is null.
struct tty_driver_operations {
	tty_struct *(*lookup)(tty_driver *driver, inode *node, int index);	// table entry
	int (*install)(tty_driver *driver, tty_struct *tty);	// tty_standard_install
	void (*remove)(tty_driver *driver, tty_struct *tty);	// table slot cleared
	int (*open)(tty_struct *tty, file *f);			// open fails with ENODEV
	void (*close)(tty_struct *tty, file *f);
	void (*shutdown)(tty_struct *tty);
	void (*cleanup)(tty_struct *tty);
	int (*write)(tty_struct *tty, const u8 *buf, int count);	// writes fail with EIO
	int (*put_char)(tty_struct *tty, u8 c);			// write of one byte
	void (*flush_chars)(tty_struct *tty);
	int (*write_room)(tty_struct *tty);			// 2048
	int (*chars_in_buffer)(tty_struct *tty);		// 0
	int (*ioctl)(tty_struct *tty, unsigned cmd, unsigned long arg);	// ENOIOCTLCMD: not mine
	long (*ioctl_alt)(tty_struct *tty, unsigned cmd, unsigned long arg);	// not called
	void (*set_termios)(tty_struct *tty, const termios *old);	// tty_termios_copy_hw
	void (*throttle)(tty_struct *tty);
	void (*unthrottle)(tty_struct *tty);
	void (*stop)(tty_struct *tty);
	void (*start)(tty_struct *tty);
	void (*hangup)(tty_struct *tty);
	int (*set_break)(tty_struct *tty, int state);		// breaks do nothing
	void (*flush_buffer)(tty_struct *tty);
	void (*ldisc_changed)(tty_struct *tty);
	void (*wait_until_sent)(tty_struct *tty, int timeout);
	void (*send_flow_char)(tty_struct *tty, char c);	// written under the write lock
	int (*get_modem_lines)(tty_struct *tty);		// EINVAL
	int (*set_modem_lines)(tty_struct *tty, unsigned set, unsigned clear);	// EINVAL
	int (*resize)(tty_struct *tty, winsize *ws);		// tty_do_resize
	int (*set_extended)(tty_struct *tty, void *settings);	// not called
	int (*get_counters)(tty_struct *tty, serial_icounter *counters);
	const file_operations *proc_file;			// not used
};
static_assert(sizeof(tty_driver_operations) == 31 * sizeof(void *));

struct tty_driver {
	int magic;			// TTY_DRIVER_MAGIC
	kref kref;			// the last put frees the record and its tables
	cdev *cdevs;			// one per line, or one with TTYDRV_ONE_CDEV
	module *owner;
	const char *driver_name;
	const char *name;		// node name prefix: "ttyS"
	int name_base;			// added to the line index in node names
	int major;			// 0: dynamic, chosen at registration
	int minor_start;
	unsigned num;			// line count, at least 1
	short type;
	short subtype;
	termios init_termios;		// what a line starts with
	unsigned long flags;		// TTYDRV_
	void *reserved;
	tty_driver *other;		// the peer driver of a pseudo-terminal
	tty_struct **ttys;		// per line (none with TTYDRV_DEVPTS_LINES)
	tty_port **ports;		// per line (none with TTYDRV_ONE_CDEV)
	termios **termios;		// saved per line (none with TTYDRV_DEVPTS_LINES)
	void *driver_state;
	const tty_driver_operations *ops;
	list_link tty_drivers;		// in tty_driver_list
};

struct tty_struct {
	int magic;			// TTY_MAGIC; 0 after release work; TTY_FREED_MAGIC
	kref kref;
	device *dev;			// the class device of this line, or null
	tty_driver *driver;
	const tty_driver_operations *ops;
	int index;
	ldisc_semaphore ldisc_sem;
	ldisc_instance *ldisc;		// replaced with ldisc_sem held for writing
	mutex atomic_write_lock;	// serialises writers; guards write_buf
	mutex legacy_mutex;		// tty_lock
	mutex throttle_mutex;
	rw_semaphore termios_rwsem;	// termios and the discipline's buffers
	mutex winsize_mutex;
	termios termios;
	struct termios termios_locked;	// non-zero bits and characters may not change
	void *termiox;
	char name[64];
	// pgrp and session hold pid references and change with interrupts off.
	pid *pgrp;			// foreground process group
	pid *session;			// the session this is the controlling terminal of
	unsigned long flags;		// bit numbers TTYF_
	int count;			// open files (tty_mutex)
	winsize winsize;		// winsize_mutex
	unsigned long flow;		// TTY_FLOW_STOPPED, TTY_FLOW_USER_STOPPED; interrupts off
	int hw_stopped;
	unsigned long ctrl;		// bits 0-7 packet status, bit 8 packet mode (pty master)
	unsigned receive_room;
	int flow_change;
	tty_struct *link;		// the other side of a pseudo-terminal pair
	fasync_entry *fasync;
	int alt_speed;
	wait_queue_head write_wait;
	wait_queue_head read_wait;
	work_struct hangup_work;	// also the release work after the last reference
	void *disc_data;		// the discipline's (n_tty_state for N_TTY)
	void *driver_data;
	list_link tty_files;		// tty_file_link records
	unsigned long closing;
	u8 *write_buf;			// atomic_write_lock
	int write_cnt;
	work_struct SAK_work;
	tty_port *port;
};

// One open file of a terminal; the file's private data points at it.
struct tty_file_link {
	tty_struct *tty;
	file *f;
	list_link list;			// in tty_struct::tty_files
};
static_assert(sizeof(tty_file_link) == 16);

// Atomic flag-bit helpers on tty_struct::flags.
inline void tty_flag_set(tty_struct *tty, unsigned bit) { __mips_set_bit(bit, &tty->flags); }
inline void tty_flag_clear(tty_struct *tty, unsigned bit) { __mips_clear_bit(bit, &tty->flags); }
inline bool tty_flag_test(const tty_struct *tty, unsigned bit) { return (tty->flags >> bit) & 1; }
inline bool
tty_flag_test_and_set(tty_struct *tty, unsigned bit)
{
	return __mips_test_and_set_bit(bit, &tty->flags);
}
inline bool
tty_flag_test_and_clear(tty_struct *tty, unsigned bit)
{
	return __mips_test_and_clear_bit(bit, &tty->flags);
}

// Globals.
extern list_link tty_driver_list;	// tty_mutex
extern mutex tty_mutex;
extern device_class *tty_class;		// "tty", made at the postcore level
extern const file_operations tty_file_ops;
extern const file_operations console_file_ops;
extern const file_operations tty_hung_up_file_ops;

// Drivers (tty_driver.cpp). Registration and node calls may sleep.
// A zero-filled driver with its per-line tables: the driver or an error pointer (EINVAL for
// no lines or several unnumbered ones, ENOMEM).
[[nodiscard]] tty_driver *__tty_alloc_driver(unsigned lines, module *owner, unsigned long flags);
[[nodiscard]] inline tty_driver *
tty_alloc_driver(unsigned lines, unsigned long flags)
{
	return __tty_alloc_driver(lines, nullptr, flags);
}
void tty_set_operations(tty_driver *driver, const tty_driver_operations *ops);
[[nodiscard]] int tty_register_driver(tty_driver *driver);
int tty_unregister_driver(tty_driver *driver);
void tty_driver_kref_put(tty_driver *driver);
inline void put_tty_driver(tty_driver *driver) { tty_driver_kref_put(driver); }
inline tty_driver *
tty_driver_kref_get(tty_driver *driver)
{
	kref_get(&driver->kref);
	return driver;
}
// The line's class device or an error pointer; may sleep.
[[nodiscard]] device *tty_register_device_attr(tty_driver *driver, unsigned index,
					       device *parent, void *drvdata,
					       const sysfs_attribute_set **attr_groups);
[[nodiscard]] device *tty_register_device(tty_driver *driver, unsigned index,
					  device *parent);
void tty_unregister_device(tty_driver *driver, unsigned index);
// The driver serving device number dev, with a reference, and the line in *index; null.
// tty_mutex held.
[[nodiscard]] tty_driver *tty_driver_lookup_devnum(u32 dev, int *index);
// "%s%d" of the device name and index + name base, or the device name alone.
void tty_format_line_name(tty_driver *driver, int index, char *buf, unsigned size);
u32 tty_devnum(const tty_struct *tty);
const char *tty_name(const tty_struct *tty, char *buf);	// buf: 64 bytes
inline bool
tty_is_pty_master(const tty_struct *tty)
{
	return tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
}
tty_struct *tty_pair_get_tty(tty_struct *tty);
tty_struct *tty_pair_get_pty(tty_struct *tty);

// Open terminals (tty_lifecycle.cpp).
[[nodiscard]] tty_struct *tty_alloc_terminal(tty_driver *driver, int index);
[[nodiscard]] int tty_standard_install(tty_driver *driver, tty_struct *tty);
[[nodiscard]] int tty_init_termios(tty_struct *tty);
void tty_free_termios(tty_struct *tty);
// The terminal, locked, or an error pointer; tty_mutex held.
[[nodiscard]] tty_struct *tty_init_dev(tty_driver *driver, int index);
// Reopen rules of an existing, locked terminal: 0 or -EIO; tty_mutex held.
[[nodiscard]] int tty_reopen(tty_struct *tty);
void tty_release_final(tty_struct *tty, int index);	// tty_mutex held
inline tty_struct *
tty_kref_get(tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}
void tty_kref_put(tty_struct *tty);			// null is ignored; never frees at once
void tty_lock(tty_struct *tty);
void tty_unlock(tty_struct *tty);
void tty_lock_pair(tty_struct *tty, tty_struct *other);
void tty_unlock_pair(tty_struct *tty, tty_struct *other);
[[nodiscard]] int tty_count_check(tty_struct *tty, const char *routine);
[[nodiscard]] int tty_file_link_alloc(file *f);
void tty_file_link_add(tty_struct *tty, file *f);
void tty_file_link_free(file *f);

// File operations (tty_io.cpp).
[[nodiscard]] int tty_open(inode *node, file *f);
[[nodiscard]] int tty_release(inode *node, file *f);
[[nodiscard]] ssize_t tty_read(file *f, user_ptr<char> buf, size_t count, s64 *pos);
[[nodiscard]] ssize_t tty_write(file *f, user_ptr<const char> buf, size_t count, s64 *pos);
unsigned tty_poll(file *f, poll_registration *reg);
[[nodiscard]] int tty_fasync(int fd, file *f, int on);
bool tty_hung_up_p(const file *f);
void tty_fill_file_ops(file_operations *ops);
[[nodiscard]] int tty_write_begin(tty_struct *tty, bool nonblocking)
	TRY_ACQUIRE(0, tty->atomic_write_lock);
void tty_write_end(tty_struct *tty) RELEASE(tty->atomic_write_lock);
[[nodiscard]] int tty_check_magic(tty_struct *tty, const inode *node, const char *routine);
// The terminal of an open terminal file (the first field of its tty_file_link).
tty_struct *file_tty(const file *f);
// Request 0x80047478 on f: 0, -EPERM, -EBUSY.
[[nodiscard]] int tty_console_redirect(file *f);
// Switches console redirection off when it points at a file of tty (hang-up).
void tty_console_redirect_drop(tty_struct *tty);
// Registers 5:0 /dev/tty and 5:1 /dev/console with their class devices and the console's
// "active" file; panics when a node cannot be made. Returns 0. Called once, at the "fs"
// level, when the terminal layer owns the console.
int tty_nodes_init();
// Start routine, after the kernel log and before the init functions: N_TTY becomes line
// discipline 0.
void tty_console_setup_early();

// Controlling terminal, hang-up and SAK (tty_jobctrl.cpp).
[[nodiscard]] tty_struct *get_current_tty();		// with a reference, or null
void tty_set_task_ctty(task_struct *task, tty_struct *tty);
void session_forget_tty(pid *session);
void tty_hangup(tty_struct *tty);			// asynchronous
void tty_vhangup(tty_struct *tty);
void tty_hangup_now(tty_struct *tty, int exit_session);
void tty_sak_kill(tty_struct *tty);
// The job-control check before a change of tty by the caller: 0, -EIO or -ERESTARTSYS.
[[nodiscard]] int tty_check_change(tty_struct *tty);
// A new window size for tty: its foreground group gets SIGWINCH when it changed; 0.
int tty_do_resize(tty_struct *tty, winsize *ws);
// The requests 0x5471, 0x5480, 0x40047477, 0x80047476 and 0x7416 on tty (real_tty: its
// pseudo-terminal slave, else tty), dispatched by tty_ioctl: the result.
[[nodiscard]] int tty_jobctrl_ioctl(tty_struct *tty, tty_struct *real_tty, file *f,
				    unsigned cmd, unsigned long arg);
void do_SAK(tty_struct *tty);

} // namespace kernel
