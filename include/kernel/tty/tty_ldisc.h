// Line disciplines: the table a discipline registers by number, the per-terminal instance
// that holds one use of it, and the ldisc semaphore that every user of a terminal's
// discipline holds for reading while a change, a hang-up or the final release holds it for
// writing (which halts the discipline).
//
// Lock order: a terminal's ldisc semaphore (write) before its tty_lock; two terminals'
// semaphores in address order.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct file;
struct module;
struct poll_registration;
struct task_struct;
struct termios;
struct tty_struct;

constexpr int NR_LDISCS = 30;
constexpr int N_TTY = 0;

// A discipline's operations (magic: TTY_LDISC_MAGIC of tty.h); any of them may be null. An
// ioctl returns -EIOCTL_UNKNOWN for a request that is not the discipline's. Registered by number; the use count
// keeps the table registered while instances of it exist.
struct line_discipline_ops {
	int magic;
	const char *name;
	int num;
	int flags;
	int (*open)(tty_struct *tty);
	void (*close)(tty_struct *tty);
	void (*flush_buffer)(tty_struct *tty);
	ssize_t (*chars_in_buffer)(tty_struct *tty);
	ssize_t (*read)(tty_struct *tty, file *f, user_ptr<char> buf, size_t count);
	ssize_t (*write)(tty_struct *tty, file *f, const u8 *buf, size_t count);
	int (*ioctl)(tty_struct *tty, file *f, unsigned cmd, unsigned long arg);
	long (*ioctl_alt)(tty_struct *tty, file *f, unsigned cmd, unsigned long arg);
	void (*set_termios)(tty_struct *tty, const termios *old);
	u32 (*poll)(tty_struct *tty, file *f, poll_registration *reg);
	int (*hangup)(tty_struct *tty);
	void (*receive_buf)(tty_struct *tty, const u8 *cp, const char *fp, int count);
	void (*write_wakeup)(tty_struct *tty);
	void (*carrier_changed)(tty_struct *tty, unsigned status);
	int (*fasync)(tty_struct *tty, int on);
	int (*receive_buf_counted)(tty_struct *tty, const u8 *cp, const char *fp, int count);
	module *owner;
	int refcount;
};

// One terminal's discipline: holding it holds one use and one module reference of ops.
struct ldisc_instance {
	line_discipline_ops *ops;
	tty_struct *tty;
};
static_assert(sizeof(ldisc_instance) == 8);

// The ldisc semaphore. count: the low 16 bits count active holders; every waiting party and
// a writer add LDSEM_WAIT_BIAS, so the count is negative while a writer holds it or anyone
// waits; 0 when idle. The lists are changed with interrupts disabled.
struct ldisc_semaphore {
	atomic_t count;
	u32 wait_readers;
	list_link read_wait;		// ldsem_waiter.link
	list_link write_wait;
};

// A waiter on its task's stack; a null task marks a reader already granted the lock.
struct ldsem_waiter {
	list_link link;
	task_struct *task;
};

constexpr int LDSEM_ACTIVE_BIAS = 1;
constexpr int LDSEM_ACTIVE_MASK = 0xffff;
constexpr int LDSEM_WAIT_BIAS = -0x10000;
constexpr int LDSEM_READ_BIAS = LDSEM_ACTIVE_BIAS;
constexpr int LDSEM_WRITE_BIAS = LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS;

// Timeouts in ticks; this one means none.
constexpr long MAX_SCHEDULE_TIMEOUT_LDSEM = 0x7fffffff;

// The semaphore. The lock calls sleep uninterruptibly up to timeout ticks: 1 when
// acquired, 0 on time-out. The trylock never sleeps. Process context, except the unlocks
// and the trylock, which any context may call.
void ldisc_sem_init(ldisc_semaphore *sem);
[[nodiscard]] int ldisc_sem_read_lock(ldisc_semaphore *sem, long timeout);
[[nodiscard]] int ldisc_sem_read_trylock(ldisc_semaphore *sem);
void ldisc_sem_read_unlock(ldisc_semaphore *sem);
[[nodiscard]] int ldisc_sem_write_lock(ldisc_semaphore *sem, long timeout);
void ldisc_sem_write_unlock(ldisc_semaphore *sem);

// The registry (interrupts disabled inside). register: 0 or -EINVAL for a number above 29;
// unregister: 0, -EINVAL, or -EBUSY while instances exist.
[[nodiscard]] int tty_register_ldisc(int num, line_discipline_ops *ops);
[[nodiscard]] int tty_unregister_ldisc(int num);
// A use of the table registered as num: the table, -EINVAL when none, -EAGAIN when its
// module is going away (error pointers). put gives the use back.
[[nodiscard]] line_discipline_ops *ldisc_ops_get(int num);
void ldisc_ops_put(line_discipline_ops *ops);
// N_TTY's table copied into ops with owner, flags and use count cleared.
void n_tty_inherit_ops(line_discipline_ops *ops);
// Registers N_TTY as number 0 (terminal start-up).
void ldisc_register_default();
// The N_TTY table, provided by N_TTY itself.
extern line_discipline_ops n_tty_ops;

// Instances. new: an instance of num for tty (trying the module "tty-ldisc-<num>" once when
// num is not registered), or an error pointer; free drops its use and frees it.
[[nodiscard]] ldisc_instance *ldisc_instance_new(tty_struct *tty, int num);
void ldisc_instance_free(ldisc_instance *ld);

// References of a terminal's discipline. ref_wait sleeps while the discipline is halted;
// ref never sleeps and gives null while halted. deref gives either back.
[[nodiscard]] ldisc_instance *tty_ldisc_ref_wait(tty_struct *tty);
[[nodiscard]] ldisc_instance *tty_ldisc_ref(tty_struct *tty);
void tty_ldisc_deref(ldisc_instance *ld);
// Flushes the discipline's input (when it is not halted) and the unconsumed flip buffer.
void tty_ldisc_flush(tty_struct *tty);

// Terminal life: the default N_TTY instance at creation (panics when
// none can be made), dropped again for a terminal whose creation failed; opened at first
// open for the terminal and its peer; killed at final release.
void ldisc_init_default(tty_struct *tty);
void ldisc_deinit(tty_struct *tty);
[[nodiscard]] int ldisc_setup_pair(tty_struct *tty, tty_struct *peer);
void ldisc_release_pair(tty_struct *tty, tty_struct *peer);

// Halting: both semaphores for writing in address order and TTYF_LDISC_HALTED set; 0, or
// -EBUSY when timeout ran out. resume undoes it.
[[nodiscard]] int ldisc_halt_pair(tty_struct *a, tty_struct *b, long timeout);
void ldisc_resume_pair(tty_struct *a, tty_struct *b);

// The set-discipline request: 0, -EINVAL, -EBUSY, -EIO (hang-up raced it) or the error of
// the new discipline's open (the old one is then restored). Sleeps; tty_lock not held.
[[nodiscard]] int tty_change_ldisc(tty_struct *tty, int num);
// The discipline reset of a hang-up; the caller holds tty_lock, which is dropped while the
// discipline is halted.
void ldisc_hangup(tty_struct *tty);

} // namespace kernel
