// A stand-alone terminal for the settings, flip-buffer and port tests: a tty_struct with
// its locks, a port, a recording line discipline and a recording driver, none of them
// registered anywhere. Test images only.
#pragma once

#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/kref.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <lib/string.h>

namespace kernel {

namespace tty_fixture {

// A kernel buffer as an ioctl argument (kernel threads may pass kernel addresses).
inline unsigned long
ua(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// What the recording discipline and driver saw.
struct record {
	u8 chars[512];
	u8 flags[512];
	int received;
	int accept;		// characters receive_buf_counted takes per call; < 0: all
	int ldisc_set_termios;
	int driver_set_termios;
	termios driver_old;	// the old settings the driver was given
	bool refuse_clocal;	// the driver cannot do CLOCAL
	unsigned modem_set, modem_clear;
};

inline record *the_record;

inline int
receive_counted(tty_struct *, const u8 *cp, const char *fp, int count)
{
	record *r = the_record;
	if (r->accept >= 0 && count > r->accept)
		count = r->accept;
	for (int i = 0; i < count && r->received < int(sizeof(r->chars)); i++, r->received++) {
		r->chars[r->received] = cp[i];
		r->flags[r->received] = fp ? u8(fp[i]) : TTY_NORMAL;
	}
	return count;
}

inline void
receive_plain(tty_struct *tty, const u8 *cp, const char *fp, int count)
{
	(void)receive_counted(tty, cp, fp, count);
}

inline void
ldisc_set_termios(tty_struct *, const termios *)
{
	the_record->ldisc_set_termios++;
}

inline int
ldisc_ioctl(tty_struct *tty, file *f, unsigned cmd, unsigned long arg)
{
	return n_tty_ioctl_helper(tty, f, cmd, arg);
}

inline void
driver_set_termios(tty_struct *tty, const termios *old)
{
	record *r = the_record;
	r->driver_set_termios++;
	r->driver_old = *old;
	if (r->refuse_clocal)
		tty->termios.c_cflag &= ~CLOCAL;
}

inline int
driver_set_modem_lines(tty_struct *, unsigned set, unsigned clear)
{
	the_record->modem_set = set;
	the_record->modem_clear = clear;
	return 0;
}

inline int
driver_ioctl(tty_struct *, unsigned, unsigned long)
{
	return -EIOCTL_UNKNOWN;
}

inline const tty_driver_operations driver_ops = {
	.ioctl = driver_ioctl,
	.set_termios = driver_set_termios,
	.set_modem_lines = driver_set_modem_lines,
};

// A terminal with port, discipline and driver; tests check `ok` first.
struct terminal {
	tty_struct *tty = nullptr;
	tty_port *port = nullptr;
	inode *node = nullptr;
	line_discipline_ops ops = {};
	ldisc_instance ld = {};
	record rec = {};
	tty_file_link link = {};
	file f;
	bool ok = false;

	explicit terminal(bool with_ioctl = true)
	{
		tty = static_cast<tty_struct *>(kzalloc(sizeof(tty_struct), GFP_KERNEL));
		port = static_cast<tty_port *>(kzalloc(sizeof(tty_port), GFP_KERNEL));
		// Only read for the device number of a bad-magic report.
		node = static_cast<inode *>(kzalloc(sizeof(inode), GFP_KERNEL));
		if (!tty || !port || !node)
			return;
		f.inode = node;
		the_record = &rec;
		rec.accept = -1;
		tty->magic = TTY_MAGIC;
		kref_init(&tty->kref);
		tty->ops = &driver_ops;
		ldisc_sem_init(&tty->ldisc_sem);
		mutex_init(&tty->atomic_write_lock);
		mutex_init(&tty->legacy_mutex);
		mutex_init(&tty->throttle_mutex);
		mutex_init(&tty->winsize_mutex);
		init_rwsem(&tty->termios_rwsem);
		init_waitqueue_head(&tty->write_wait);
		init_waitqueue_head(&tty->read_wait);
		tty->termios = tty_std_termios;
		tty->receive_room = 4096;
		ops.magic = TTY_LDISC_MAGIC;
		ops.name = "fixture";
		ops.num = 29;
		ops.set_termios = ldisc_set_termios;
		ops.receive_buf = receive_plain;
		ops.receive_buf_counted = receive_counted;
		if (with_ioctl)
			ops.ioctl = ldisc_ioctl;
		ld.ops = &ops;
		ld.tty = tty;
		tty->ldisc = &ld;
		tty_port_init(port);
		tty->port = port;
		port->itty = tty;
		link.tty = tty;
		f.private_data = &link;
		ok = true;
	}

	~terminal()
	{
		if (port) {
			port->itty = nullptr;
			tty_port_destroy(port);
		}
		kfree(port);
		kfree(tty);
		kfree(node);
		the_record = nullptr;
	}

	// Waits for the flip work to hand everything it can to the discipline.
	void feed() { tty_buffer_wait_feed(tty); }

	long ioctl(unsigned cmd, const void *arg)
	{
		return tty_ioctl(&f, cmd, reinterpret_cast<unsigned long>(arg));
	}
};

} // namespace tty_fixture

} // namespace kernel
