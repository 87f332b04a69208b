// Unix98 pseudo-terminals: the master driver "pty_master" (major 128) and the slave driver
// "pty_slave" (major 136), the pair's terminal operations, the master's ioctls and the
// multiplexer /dev/ptmx (5:2), whose every open makes a new pair and its devpts node.
//
// Data path: a side's write inserts straight into the other side's flip buffer and pushes
// it; the other side's discipline reads it from there. Locks, in order: devpts_mutex
// (index allocation, slave lookup, slave-node removal), tty_mutex (creation of the master),
// then the master's tty_lock, held across its open and dropped around the slave's hang-up
// when the master closes. Packet-status bits and foreground groups are touched with
// interrupts disabled.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal.h>
#include <kernel/tty/devpts.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/dev/ioctls.h>
#include <uapi/dev/major.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

constexpr u32 PTMX_DEV = MKDEV(TTYAUX_MAJOR, PTMX_MINOR);
constexpr unsigned PTY_LINES = NR_UNIX98_PTY_MAX;
constexpr unsigned long PTY_DRIVER_FLAGS = TTYDRV_FRESH_TERMIOS | TTYDRV_RAW_PASSTHROUGH |
					   TTYDRV_OWN_NODES | TTYDRV_DEVPTS_LINES |
					   TTYDRV_ONE_CDEV;
static_assert(PTY_DRIVER_FLAGS == 0x5e);
constexpr int PTY_ROOM_MAX = 8192;
// What an idle pair holds that the kernel cannot reclaim: two discipline records of three
// pages each and, in the slab caches, the two terminals, their ports, the devpts node and
// the files (about 30 KiB in all).
constexpr long PTY_PAIR_PAGES = 8;

// tty_struct::ctrl: the packet status a master's reader collects, and packet mode.
constexpr unsigned long PKT_FLUSHWRITE = 0x02;
constexpr unsigned long PKT_STOP = 0x04;
constexpr unsigned long PKT_START = 0x08;
constexpr unsigned long PKT_STATUS_MASK = 0xff;
constexpr unsigned long PKT_MODE = 0x100;

tty_driver *ptm_driver;
tty_driver *pts_driver;
mutex devpts_mutex = MUTEX_INITIALIZER(devpts_mutex);
file_operations ptmx_fops;
cdev ptmx_cdev;

bool
packet_mode(const tty_struct *tty)
{
	return tty->ctrl & PKT_MODE;
}

bool
output_stopped(const tty_struct *tty)
{
	return tty->flow & TTY_FLOW_STOPPED;
}

void
wake_readers(tty_struct *tty)
{
	__wake_up(&tty->read_wait, TASK_INTERRUPTIBLE, 1,
		  reinterpret_cast<void *>(uintptr_t(POLLIN)));
}

// ---- Terminal operations of both sides ----

int
pty_side_open(tty_struct *tty, file *)
{
	if (!tty || !tty->link)
		return -ENODEV;
	tty_struct *peer = tty->link;
	if (tty_flag_test(tty, TTYF_PEER_CLOSED) || tty_flag_test(peer, TTYF_PTY_LOCKED) ||
	    (tty->driver->subtype == PTY_TYPE_SLAVE && peer->count != 1)) {
		tty_flag_set(tty, TTYF_IO_FAILED);
		return -EIO;
	}
	tty_flag_clear(tty, TTYF_IO_FAILED);
	tty_flag_clear(peer, TTYF_PEER_CLOSED);
	tty_flag_set(tty, TTYF_INPUT_THROTTLED);
	return 0;
}

void
pty_side_close(tty_struct *tty, file *)
{
	if (!tty)
		panic("pty_side_close: no terminal");
	const bool master = tty->driver->subtype == PTY_TYPE_MASTER;
	if (master) {
		if (tty->count > 1)
			warn_slowpath_null("drivers/tty/pty", 40);
	} else {
		// Only the slave's last file (its count also holds the master's) closes the side.
		if (tty_flag_test(tty, TTYF_IO_FAILED) || tty->count > 2)
			return;
	}
	tty_flag_set(tty, TTYF_IO_FAILED);
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
	tty->ctrl &= ~PKT_MODE;
	tty_struct *peer = tty->link;
	if (!peer)
		return;
	tty_flag_set(peer, TTYF_PEER_CLOSED);
	wake_up_interruptible(&peer->read_wait);
	wake_up_interruptible(&peer->write_wait);
	if (!master)
		return;
	tty_flag_set(tty, TTYF_PEER_CLOSED);
	mutex_lock(&devpts_mutex);
	if (peer->driver_data)
		devpts_pty_inode_remove(static_cast<inode *>(peer->driver_data));
	peer->driver_data = nullptr;	// the node goes with its last reference
	mutex_unlock(&devpts_mutex);
	tty_unlock(tty);
	tty_vhangup(peer);
	tty_lock(tty);
}

int
pty_side_write(tty_struct *tty, const u8 *buf, int count)
{
	if (output_stopped(tty))
		return 0;
	if (count <= 0)
		return count;
	tty_port *to = tty->link->port;
	int inserted = tty_insert_flip_string_fixed_flag(to, buf, TTY_NORMAL, size_t(count));
	if (inserted)
		tty_flip_buffer_push(to);
	return inserted;
}

int
pty_side_write_room(tty_struct *tty)
{
	if (output_stopped(tty))
		return 0;
	int room = tty_buffer_space_avail(tty->link->port);
	return room < PTY_ROOM_MAX ? room : PTY_ROOM_MAX;
}

int
pty_chars_in_buffer_zero(tty_struct *)
{
	return 0;
}

// The reader made room: the other side's writer may go on. The own throttle bit is set
// again so that the discipline calls here again the next time room opens.
void
pty_side_unthrottle(tty_struct *tty)
{
	tty_wakeup(tty->link);
	tty_flag_set(tty, TTYF_INPUT_THROTTLED);
}

// A pseudo-terminal has no line: always eight bits, no parity, receiver on.
void
pty_side_set_termios(tty_struct *tty, const termios *)
{
	tty->termios.c_cflag &= ~(CSIZE | PARENB);
	tty->termios.c_cflag |= CS8 | CREAD;
}

void
pty_side_flush_buffer(tty_struct *tty)
{
	tty_struct *to = tty->link;
	if (!to)
		return;
	irq_guard irqs;
	if (packet_mode(to)) {
		tty->ctrl |= PKT_FLUSHWRITE;
		wake_readers(to);
	}
}

void
pts_flow_event(tty_struct *tty, unsigned long set, unsigned long clear)
{
	irq_guard irqs;
	if (tty->link && packet_mode(tty->link)) {
		tty->ctrl &= ~clear;
		tty->ctrl |= set;
		wake_readers(tty->link);
	}
}

void
pts_stop(tty_struct *tty)
{
	pts_flow_event(tty, PKT_STOP, PKT_START);
}

void
pts_start(tty_struct *tty)
{
	pts_flow_event(tty, PKT_START, PKT_STOP);
}

// Both sides get their own port; the slave's port is the first allocated. A master's
// install counts the slave as opened once, on the master's behalf.
int
pty_pair_install(tty_driver *driver, tty_struct *tty)
{
	auto *ports0 = static_cast<tty_port *>(kmalloc(sizeof(tty_port), GFP_KERNEL));
	auto *ports1 = static_cast<tty_port *>(kmalloc(sizeof(tty_port), GFP_KERNEL));
	if (!ports0 || !ports1) {
		kfree(ports0);
		kfree(ports1);
		return -ENOMEM;
	}
	tty_driver *peer_driver = driver->other;
	if (!try_module_get(peer_driver->owner)) {
		kfree(ports0);
		kfree(ports1);
		return -ENOMEM;
	}
	tty_struct *peer = tty_alloc_terminal(peer_driver, tty->index);
	if (!peer) {
		module_put(peer_driver->owner);
		kfree(ports0);
		kfree(ports1);
		return -ENOMEM;
	}
	memset(&tty->termios_locked, 0, sizeof(termios));
	memset(&peer->termios_locked, 0, sizeof(termios));
	peer->termios = peer_driver->init_termios;
	tty->termios = driver->init_termios;
	tty_driver_kref_get(peer_driver);
	if (driver->subtype == PTY_TYPE_MASTER)
		peer->count++;
	tty->link = peer;
	peer->link = tty;
	tty_port_init(ports0);
	tty_port_init(ports1);
	tty_struct *slave = driver->subtype == PTY_TYPE_SLAVE ? tty : peer;
	tty_struct *master = slave->link;
	slave->port = ports0;
	master->port = ports1;
	ports0->itty = slave;
	tty_driver_kref_get(driver);
	tty->count++;
	return 0;
}

// The pair stays out of the drivers' tables: lines are found through devpts.
void
pty_remove_noop(tty_driver *, tty_struct *)
{
}

void
pty_shutdown(tty_struct *tty)
{
	const bool master = tty->driver->subtype == PTY_TYPE_MASTER;
	auto *ptmx_inode = static_cast<inode *>(master ? tty->driver_data
						       : tty->link->driver_data);
	// A master that failed inside tty_init_dev has no inode and took no devpts reference
	// yet: the failed open gives its index back itself, and freeing it here too would
	// count the pair twice off kernel.pty.nr.
	if (!ptmx_inode)
		return;
	devpts_index_free(ptmx_inode, tty->index);
	devpts_sb_put(ptmx_inode);
}

void
pty_side_cleanup(tty_struct *tty)
{
	tty_port_put(tty->port);
}

// ---- The master's own operations ----

// Sends SIGWINCH to the foreground groups of both sides (once when they are the same) and
// stores the size on both.
int
ptm_resize(tty_struct *tty, winsize *ws)
{
	mutex_guard guard(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		return 0;
	pid *pgrp, *rpgrp;
	{
		irq_guard irqs;
		pgrp = get_pid(tty->pgrp);
		rpgrp = get_pid(tty->link->pgrp);
	}
	if (pgrp)
		(void)kill_pgrp(pgrp, SIGWINCH, 1);
	if (rpgrp && rpgrp != pgrp)
		(void)kill_pgrp(rpgrp, SIGWINCH, 1);
	put_pid(pgrp);
	put_pid(rpgrp);
	tty->winsize = *ws;
	tty->link->winsize = *ws;
	return 0;
}

user_ptr<int>
int_arg(unsigned long arg)
{
	return user_ptr<int>(uintptr_t(arg));
}

int
pty_set_lock(tty_struct *tty, unsigned long arg)
{
	int value;
	if (get_user(value, user_ptr<const int>(uintptr_t(arg))))
		return -EFAULT;
	if (value)
		tty_flag_set(tty, TTYF_PTY_LOCKED);
	else
		tty_flag_clear(tty, TTYF_PTY_LOCKED);
	return 0;
}

int
pty_set_packet_mode(tty_struct *tty, unsigned long arg)
{
	int value;
	if (get_user(value, user_ptr<const int>(uintptr_t(arg))))
		return -EFAULT;
	irq_guard irqs;
	if (value) {
		if (!packet_mode(tty)) {
			tty->link->ctrl &= ~PKT_STATUS_MASK;
			tty->ctrl |= PKT_MODE;
		}
	} else {
		tty->ctrl &= ~PKT_MODE;
	}
	return 0;
}

// Only the keyboard signals: interrupt, quit and stop.
int
pty_signal(tty_struct *tty, int sig)
{
	if (sig != SIGINT && sig != SIGQUIT && sig != SIGTSTP)
		return -EINVAL;
	if (!tty->link)
		return 0;
	pid *pgrp;
	{
		irq_guard irqs;
		pgrp = get_pid(tty->link->pgrp);
	}
	if (pgrp)
		(void)kill_pgrp(pgrp, sig, 1);
	put_pid(pgrp);
	return 0;
}

int
ptm_ioctl(tty_struct *tty, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCSPTLCK:
		return pty_set_lock(tty, arg);
	case TIOCGPTLCK:
		return put_user(int(tty_flag_test(tty, TTYF_PTY_LOCKED)), int_arg(arg)) ? -EFAULT
											: 0;
	case TIOCPKT:
		return pty_set_packet_mode(tty, arg);
	case TIOCGPKT:
		return put_user(int(packet_mode(tty)), int_arg(arg)) ? -EFAULT : 0;
	case TIOCGPTN:
		return put_user(tty->index, int_arg(arg)) ? -EFAULT : 0;
	case TIOCSIG:
		return pty_signal(tty, int(arg));
	}
	return -EIOCTL_UNKNOWN;
}

// A master is reached only through /dev/ptmx.
tty_struct *
ptm_lookup(tty_driver *, inode *, int)
{
	return ERR_PTR<tty_struct>(-EIO);
}

// A slave is the terminal stored with its devpts node; a node made elsewhere finds none.
tty_struct *
pts_lookup(tty_driver *, inode *node, int)
{
	mutex_lock(&devpts_mutex);
	auto *tty = static_cast<tty_struct *>(devpts_pty_priv(node));
	mutex_unlock(&devpts_mutex);
	return tty ? tty : ERR_PTR<tty_struct>(-EIO);
}

const tty_driver_operations ptm_unix98_ops = {
	.lookup = ptm_lookup,
	.install = pty_pair_install,
	.remove = pty_remove_noop,
	.open = pty_side_open,
	.close = pty_side_close,
	.shutdown = pty_shutdown,
	.cleanup = pty_side_cleanup,
	.write = pty_side_write,
	.write_room = pty_side_write_room,
	.chars_in_buffer = pty_chars_in_buffer_zero,
	.ioctl = ptm_ioctl,
	.set_termios = pty_side_set_termios,
	.unthrottle = pty_side_unthrottle,
	.flush_buffer = pty_side_flush_buffer,
	.resize = ptm_resize,
};

const tty_driver_operations pty_unix98_ops = {
	.lookup = pts_lookup,
	.install = pty_pair_install,
	.remove = pty_remove_noop,
	.open = pty_side_open,
	.close = pty_side_close,
	.shutdown = pty_shutdown,
	.cleanup = pty_side_cleanup,
	.write = pty_side_write,
	.write_room = pty_side_write_room,
	.chars_in_buffer = pty_chars_in_buffer_zero,
	.set_termios = pty_side_set_termios,
	.unthrottle = pty_side_unthrottle,
	.stop = pts_stop,
	.start = pts_start,
	.flush_buffer = pty_side_flush_buffer,
};

// ---- /dev/ptmx ----

// Whether memory can take one more pair and still keep the allocator's reserves. kernel.pty.max
// is far above what a small board holds; without this the pairs would take the memory down to
// the minimum watermark, and the OOM killer would then make room by killing programs that never
// asked for it (or panic, with nothing left to kill). Half the evictable page cache counts as
// obtainable, as reclaim gives that back without thrashing; reclaimable slab does not, since
// the pairs' own devpts nodes pin much of it.
bool
pty_pair_memory_available()
{
	const long file = global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE);
	const long obtainable = global_page_state(NR_FREE_PAGES) + file / 2;
	return obtainable - PTY_PAIR_PAGES > long(totalreserve_pages);
}

// Every open makes a new pair: an index from devpts, the master (locked until the
// program clears the lock with TIOCSPTLCK), the slave and its node /dev/pts/<index>.
int
ptmx_node_open(inode *node, file *f)
{
	(void)nonseekable_open(node, f);
	if (!pty_pair_memory_available())
		return -ENOMEM;
	int retval = tty_file_link_alloc(f);
	if (retval)
		return retval;

	mutex_lock(&devpts_mutex);
	int index = devpts_index_alloc(node);
	mutex_unlock(&devpts_mutex);
	if (index < 0) {
		tty_file_link_free(f);
		return index;
	}

	mutex_lock(&tty_mutex);
	tty_struct *tty = tty_init_dev(ptm_driver, index);
	mutex_unlock(&tty_mutex);
	if (IS_ERR(tty)) {
		devpts_index_free(node, index);
		tty_file_link_free(f);
		return int(PTR_ERR(tty));
	}

	// From here the pair's final release gives the index and the devpts reference back.
	tty_flag_set(tty, TTYF_PTY_LOCKED);
	tty->driver_data = node;
	devpts_sb_get(node);
	tty_file_link_add(tty, f);
	inode *slave_node = devpts_pty_inode_create(node, MKDEV(UNIX98_PTY_SLAVE_MAJOR, u32(index)), index,
						    tty->link);
	if (IS_ERR(slave_node)) {
		retval = int(PTR_ERR(slave_node));
	} else {
		tty->link->driver_data = slave_node;
		retval = ptm_driver->ops->open(tty, f);
	}
	tty_unlock(tty);
	if (retval)
		(void)tty_release(node, f);
	return retval;
}

__init tty_driver *
alloc_pty_driver(const char *driver_name, const char *name, int major, short subtype,
		 const char *alloc_failure)
{
	tty_driver *driver = tty_alloc_driver(PTY_LINES, PTY_DRIVER_FLAGS);
	if (IS_ERR(driver))
		panic("%s", alloc_failure);
	driver->driver_name = driver_name;
	driver->name = name;
	driver->major = major;
	driver->minor_start = 0;
	driver->type = TTY_DRIVER_TYPE_PTY;
	driver->subtype = subtype;
	driver->init_termios = tty_std_termios;
	driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	driver->init_termios.c_ispeed = 38400;
	driver->init_termios.c_ospeed = 38400;
	return driver;
}

__init int
pty_driver_init()
{
	ptm_driver = alloc_pty_driver("pty_master", "ptm", UNIX98_PTY_MASTER_MAJOR, PTY_TYPE_MASTER,
				      "Couldn't allocate Unix98 ptm driver");
	pts_driver = alloc_pty_driver("pty_slave", "pts", UNIX98_PTY_SLAVE_MAJOR, PTY_TYPE_SLAVE,
				      "Couldn't allocate Unix98 pts driver");
	ptm_driver->init_termios.c_iflag = 0;
	ptm_driver->init_termios.c_oflag = 0;
	ptm_driver->init_termios.c_lflag = 0;
	ptm_driver->other = pts_driver;
	pts_driver->other = ptm_driver;
	tty_set_operations(ptm_driver, &ptm_unix98_ops);
	tty_set_operations(pts_driver, &pty_unix98_ops);
	if (tty_register_driver(ptm_driver))
		panic("Couldn't register Unix98 ptm driver");
	if (tty_register_driver(pts_driver))
		panic("Couldn't register Unix98 pts driver");

	tty_fill_file_ops(&ptmx_fops);
	ptmx_fops.open = ptmx_node_open;
	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, PTMX_DEV, 1) ||
	    register_chrdev_region(PTMX_DEV, 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver");
	if (tty_class)
		(void)device_create(tty_class, nullptr, PTMX_DEV, nullptr, "ptmx");
	return 0;
}

} // namespace

device_initcall(pty_driver_init);

} // namespace kernel
