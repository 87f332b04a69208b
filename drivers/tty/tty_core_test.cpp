// The terminal core through a fixture driver of two lines, opened through device nodes in a
// private ramfs: driver allocation and line names, open counting and the reopen rules
// (exclusive mode, a terminal being torn down, a failing driver open), settings kept across
// a close, /dev/tty without a controlling terminal, writes handed to the discipline in
// chunks, the operations of a hung-up file, and the per-terminal lock and references.
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/stat.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/workqueue/work_queue.h>
#include <ktest/fs_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>

namespace kernel {

namespace {

// Drives the terminal core from above through opened files and from below through stub driver
// callbacks, then compares what the core did with counters the stubs keep. A loop_driver builds
// the driver, its ports and the device nodes, and its open method yields files whose terminals the
// cases inspect through file_tty. The callbacks report into the globals loop and recorded, so
// these must be reset before a case reads them. Closing goes through close_file, which waits for
// deferred work, because the checks that follow read state which that work changes.
constexpr int loop_lines = 2;
constexpr int recording_ldisc = 27;

struct loop_state {
	int opens;
	int closes;
	// Handed back by loop_open as it stands: 0 lets an open succeed, and a negative errno makes
	// the driver refuse it.
	int open_result;
	int written;
};
// Shared by the driver callbacks and cleared by the loop_driver constructor. A case must therefore
// set open_result after building its fixture, and two live fixtures would mix their counts.
loop_state loop;

int
loop_open(tty_struct *, file *)
{
	// Counted before the result is returned, so a refused open counts too.
	loop.opens++;
	return loop.open_result;
}

void
loop_close(tty_struct *, file *)
{
	loop.closes++;
}

int
loop_write(tty_struct *, const u8 *, int count)
{
	loop.written += count;
	return count;
}

int
loop_write_room(tty_struct *)
{
	return 4096;
}

const tty_driver_operations loop_ops = {
	.open = loop_open,
	.close = loop_close,
	.write = loop_write,
	.write_room = loop_write_room,
};

// A discipline that records the sizes the core hands to its write.
struct recording_state {
	size_t chunks[8];
	// Keeps rising past the eight slots of chunks, so a case still sees the true number of writes
	// when the sizes no longer fit.
	int count;
};
recording_state recorded;

// Takes the whole count and never calls the driver, so the recorded sizes reflect the core's own
// splitting and not a short write.
ssize_t
recording_write(tty_struct *, file *, const u8 *, size_t count)
{
	if (recorded.count < 8)
		recorded.chunks[recorded.count] = count;
	recorded.count++;
	return ssize_t(count);
}

u32
recording_poll(tty_struct *, file *, poll_registration *)
{
	// An arbitrary recognisable mask: the poll case expects this same value back from the file's
	// poll operation.
	return 0x104;
}

line_discipline_ops recording_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "ktest_recording",
	.write = recording_write,
	.poll = recording_poll,
};

// The fixture driver "ktloop" with two lines, its ports and a ramfs with its nodes.
struct loop_driver {
	tty_driver *driver = nullptr;
	tty_port ports[loop_lines];
	ramfs_mount_fixture fs;
	dentry *nodes[loop_lines] = {};
	// 0 when the fixture is usable, otherwise a negative errno. A constructor cannot return a
	// failure, so each case checks this before opening lines.
	int error = 0;

	// Order matters here: names, settings, operations and ports are all in place before
	// tty_register_driver, and nodes are made last because they need the major and first minor
	// read from the registered driver.
	explicit loop_driver(unsigned long flags = 0)
	{
		loop = {};
		driver = tty_alloc_driver(loop_lines, flags);
		if (IS_ERR(driver)) {
			error = int(PTR_ERR(driver));
			// An error pointer must not reach the destructor, which takes null to mean that
			// neither driver nor ports were set up.
			driver = nullptr;
			return;
		}
		driver->driver_name = "ktloop";
		driver->name = "ktloop";
		driver->init_termios = tty_std_termios;
		tty_set_operations(driver, &loop_ops);
		for (int i = 0; i < loop_lines; i++) {
			tty_port_init(&ports[i]);
			driver->ports[i] = &ports[i];
		}
		error = tty_register_driver(driver);
		if (error || fs.error) {
			error = error ? error : int(fs.error);
			return;
		}
		for (int i = 0; i < loop_lines; i++) {
			char name[8] = {'l', char('0' + i)};
			nodes[i] = ramfs_mount_fixture::lookup(fs.root, name);
			u32 devt = MKDEV(u32(driver->major), u32(driver->minor_start + i));
			if (!nodes[i] ||
			    fs.root->inode->iops->mknod(fs.root->inode, nodes[i], S_IFCHR | 0600, devt))
				error = -ENOMEM;
		}
	}

	// Undoes the constructor in reverse. Nodes are put first, while the ramfs still exists, since
	// members are destroyed after this body; ports go last because the driver's table points at
	// them.
	~loop_driver()
	{
		for (dentry *d : nodes)
			dput(d);
		if (!driver)
			return;
		// Registration may have failed after allocation; then there is nothing to unregister, but
		// the allocation reference still has to be put.
		if (driver->flags & TTYDRV_REGISTERED)
			(void)tty_unregister_driver(driver);
		tty_driver_kref_put(driver);
		for (tty_port &port : ports)
			tty_port_destroy(&port);
	}

	// Returns a file or an error pointer. O_NOCTTY in the default flags keeps the test task from
	// acquiring the line as its controlling terminal.
	file *
	open(int line, u32 flags = O_RDWR | O_NOCTTY)
	{
		const path p = {nullptr, nodes[line]};
		return dentry_open(&p, flags, nullptr);
	}
};

// Kernel buffers go to the user-pointer paths with the kernel's address limit.
struct kernel_limit {
	// Member initialisers run before the constructor body, so this captures the old limit before
	// it is overwritten with 0.
	u32 saved = current_thread_info()->addr_limit;
	kernel_limit() { current_thread_info()->addr_limit = 0; }
	~kernel_limit() { current_thread_info()->addr_limit = saved; }
};

// Match callback for class_find_device: devt points to the u32 number sought, and nonzero ends the
// search.
int
devt_matches(device *dev, const void *devt)
{
	return dev->devt == *static_cast<const u32 *>(devt);
}

// Accepts null and error pointers, and flushes even then. The deferred file releases run first
// because they can queue terminal release work, which the second flush waits for; swapped, a case
// could still see the old slot in the driver's table.
void
close_file(file *f)
{
	if (!IS_ERR_OR_NULL(f))
		fput(f);
	fput_deferred_flush();
	flush_scheduled_work();
}

} // namespace

KTEST(tty_core, driver_allocation_refuses_bad_line_counts_and_names_lines)
{
	struct {
		unsigned lines;
		unsigned long flags;
		long expected;
	} cases[] = {
		{0, 0, -EINVAL},
		{2, TTYDRV_UNNUMBERED, -EINVAL},
		{1, TTYDRV_UNNUMBERED, 0},
		{3, TTYDRV_ONE_CDEV | TTYDRV_DEVPTS_LINES, 0},
	};
	for (auto &c : cases) {
		tty_driver *driver = tty_alloc_driver(c.lines, c.flags);
		KTEST_EXPECT_EQ(IS_ERR(driver) ? PTR_ERR(driver) : 0, c.expected);
		if (IS_ERR(driver))
			continue;
		KTEST_EXPECT_EQ(driver->magic, TTY_DRIVER_MAGIC);
		KTEST_EXPECT_EQ(!driver->ttys, bool(c.flags & TTYDRV_DEVPTS_LINES));
		KTEST_EXPECT_EQ(!driver->ports, bool(c.flags & TTYDRV_ONE_CDEV));
		driver->name = "ktname";
		driver->name_base = 3;
		char name[64];
		tty_format_line_name(driver, 0, name, sizeof name);
		KTEST_EXPECT(!strcmp(name, c.flags & TTYDRV_UNNUMBERED ? "ktname" : "ktname3"));
		tty_driver_kref_put(driver);
	}

	// Pseudo-terminal lines: a letter per 16 lines and a hexadecimal digit.
	tty_driver *pty = tty_alloc_driver(32, TTYDRV_OWN_NODES);
	KTEST_ASSERT(!IS_ERR(pty));
	pty->name = "ktpm";
	pty->type = TTY_DRIVER_TYPE_PTY;
	pty->subtype = PTY_TYPE_MASTER;
	KTEST_EXPECT_EQ(tty_register_driver(pty), 0);
	// 17 is 1 * 16 + 1: the second letter of the sequence starting at p, then digit 1, giving "q1"
	// after the driver's name.
	device *dev = tty_register_device(pty, 17, nullptr);
	KTEST_EXPECT(!IS_ERR(dev) && !strcmp(dev_name(dev), "ktpmq1"));
	tty_unregister_device(pty, 17);
	pty->subtype = PTY_TYPE_SLAVE;
	// A slave's name starts with "tty" whatever the driver is called, so index 0 gives "ttyp0" and
	// not "ktpmp0".
	dev = tty_register_device(pty, 0, nullptr);
	KTEST_EXPECT(!IS_ERR(dev) && !strcmp(dev_name(dev), "ttyp0"));
	tty_unregister_device(pty, 0);
	// Taken before the call so that the log search covers just the message this attempt produces.
	// Index 32 is the first invalid one, as 32 lines run from 0 to 31.
	u32 mark = ktest_log_mark();
	dev = tty_register_device(pty, 32, nullptr);
	KTEST_EXPECT_EQ(PTR_ERR(dev), long(-EINVAL));
	KTEST_EXPECT(ktest_logged_since(mark, "Attempt to register invalid tty line number  (32)."));
	(void)tty_unregister_driver(pty);
	tty_driver_kref_put(pty);
}

KTEST(tty_core, node_modes_open_dev_tty_and_ptmx_to_everyone)
{
	static device fake;
	const struct {
		u32 devt;
		u16 expected;
	} cases[] = {{MKDEV(5, 0), 0666}, {MKDEV(5, 2), 0666}, {MKDEV(5, 1), 0600}};
	for (auto &c : cases) {
		fake.devt = c.devt;
		// Starts at the restrictive mode, so the 5:1 row shows that the callback leaves other
		// nodes alone while 5:0 and 5:2 are widened.
		u16 mode = 0600;
		KTEST_EXPECT(tty_class->devnode(&fake, &mode) == nullptr);
		KTEST_EXPECT_EQ(mode, c.expected);
	}
}

KTEST(tty_core, opens_share_one_terminal_and_the_last_close_frees_its_slot)
{
	loop_driver fx;
	KTEST_ASSERT_EQ(fx.error, 0);
	file *a = fx.open(0);
	file *b = fx.open(0);
	KTEST_EXPECT(!IS_ERR(a) && !IS_ERR(b));
	// One open may have succeeded while the other failed; close_file ignores the error pointer and
	// releases the other.
	if (IS_ERR(a) || IS_ERR(b)) {
		close_file(a);
		close_file(b);
		return;
	}
	tty_struct *tty = file_tty(a);
	KTEST_EXPECT(tty == file_tty(b));
	KTEST_EXPECT(tty == fx.driver->ttys[0]);
	KTEST_EXPECT_EQ(tty->count, 2);
	// The terminal is shared, yet the driver's open runs for each file, and its close likewise
	// runs for each file and not just the last.
	KTEST_EXPECT_EQ(loop.opens, 2);
	KTEST_EXPECT(!strcmp(tty->name, "ktloop0"));
	KTEST_EXPECT_EQ(tty_count_check(tty, "ktest"), 2);

	// Settings changed while open are what the next first open starts from.
	tty->termios.c_lflag &= ~ECHO;
	close_file(b);
	KTEST_EXPECT_EQ(tty->count, 1);
	KTEST_EXPECT_EQ(loop.closes, 1);
	close_file(a);
	// From here on tty may point to freed memory, so the check goes through the driver's table.
	KTEST_EXPECT(fx.driver->ttys[0] == nullptr);
	KTEST_EXPECT_EQ(loop.closes, 2);

	a = fx.open(0);
	KTEST_EXPECT(!IS_ERR(a));
	if (!IS_ERR(a))
		KTEST_EXPECT_EQ(file_tty(a)->termios.c_lflag & ECHO, 0u);
	close_file(a);
}

KTEST(tty_core, fresh_termios_drivers_start_every_open_from_the_initial_settings)
{
	loop_driver fx(TTYDRV_FRESH_TERMIOS);
	KTEST_ASSERT_EQ(fx.error, 0);
	file *a = fx.open(1);
	KTEST_ASSERT(!IS_ERR(a));
	file_tty(a)->termios.c_lflag &= ~ECHO;
	close_file(a);
	// No settings were stored for the line at its last close, which is why the next open sees ECHO
	// set again.
	KTEST_EXPECT(fx.driver->termios[1] == nullptr);
	a = fx.open(1);
	KTEST_EXPECT(!IS_ERR(a));
	if (!IS_ERR(a))
		KTEST_EXPECT(file_tty(a)->termios.c_lflag & ECHO);
	close_file(a);
}

KTEST(tty_core, reopen_is_refused_while_exclusive_dying_or_the_driver_fails)
{
	loop_driver fx;
	KTEST_ASSERT_EQ(fx.error, 0);
	file *a = fx.open(0);
	KTEST_ASSERT(!IS_ERR(a));
	tty_struct *tty = file_tty(a);

	// Exclusive mode keeps out callers without the administrator capability.
	tty_flag_set(tty, TTYF_EXCLUSIVE);
	cred *plain = prepare_creds();
	if (plain) {
		plain->caps_effective = {};
		const cred *own = override_creds(plain);
		file *b = fx.open(0);
		// The old credentials return before anything is checked or closed, so the reduced ones
		// cover the open alone. The reference from prepare_creds is put after that.
		revert_creds(own);
		put_cred(plain);
		KTEST_EXPECT_EQ(PTR_ERR(b), long(-EBUSY));
		close_file(IS_ERR(b) ? nullptr : b);
		// A refused open must give back any count it took, or the later close of a would not be
		// the last.
		KTEST_EXPECT_EQ(tty->count, 1);
	}
	file *admin = fx.open(0);
	KTEST_EXPECT(!IS_ERR(admin));
	close_file(admin);
	tty_flag_clear(tty, TTYF_EXCLUSIVE);

	// A terminal whose last close or hang-up is running cannot be picked up again.
	const unsigned dying[] = {TTYF_LAST_CLOSE, TTYF_HANGUP_RUNNING};
	for (unsigned bit : dying) {
		tty_flag_set(tty, bit);
		file *b = fx.open(0);
		// Cleared before the checks, so that the real last close of a does not meet a state bit
		// set by hand.
		tty_flag_clear(tty, bit);
		KTEST_EXPECT_EQ(PTR_ERR(b), long(-EIO));
		close_file(IS_ERR(b) ? nullptr : b);
		KTEST_EXPECT_EQ(tty->count, 1);
	}
	close_file(a);

	// A driver open that fails leaves no terminal behind.
	loop.open_result = -ENXIO;
	file *b = fx.open(1);
	KTEST_EXPECT_EQ(PTR_ERR(b), long(-ENXIO));
	close_file(IS_ERR(b) ? nullptr : b);
	KTEST_EXPECT(fx.driver->ttys[1] == nullptr);
}

KTEST(tty_core, dev_tty_without_a_controlling_terminal_fails_with_enxio)
{
	ramfs_mount_fixture fs;
	KTEST_ASSERT_EQ(fs.error, 0);
	// Until the terminal layer owns 5:0, serve it for the length of the case.
	cdev own;
	bool added = false;
	u32 devt = MKDEV(5, 0);
	device *existing = class_find_device(tty_class, nullptr, &devt, devt_matches);
	// The lookup returned a reference. Just whether a device was found matters below, so it is put
	// at once.
	put_device(existing);
	if (!existing) {
		cdev_init(&own, &tty_file_ops);
		// True only when cdev_add returned 0, so the end of the case removes exactly what it
		// added; own lives on the stack and must not stay registered after the return.
		added = !cdev_add(&own, devt, 1);
	}
	dentry *d = ramfs_mount_fixture::lookup(fs.root, "tty");
	KTEST_EXPECT(d && !fs.root->inode->iops->mknod(fs.root->inode, d, S_IFCHR | 0666, devt));
	const path p = {nullptr, d};
	file *f = dentry_open(&p, O_RDWR, nullptr);
	KTEST_EXPECT_EQ(PTR_ERR(f), long(-ENXIO));
	close_file(IS_ERR(f) ? nullptr : f);
	dput(d);
	if (added)
		cdev_del(&own);
}

KTEST(tty_core, writes_reach_the_discipline_in_chunks_and_poll_asks_it)
{
	loop_driver fx;
	KTEST_EXPECT_EQ(fx.error, 0);
	KTEST_EXPECT_EQ(tty_register_ldisc(recording_ldisc, &recording_ops), 0);
	if (fx.error)
		return;
	file *f = fx.open(0);
	KTEST_ASSERT(!IS_ERR(f));
	tty_struct *tty = file_tty(f);
	// Without this switch the writes would go to the default discipline and recorded would stay
	// empty.
	KTEST_EXPECT_EQ(tty_change_ldisc(tty, recording_ldisc), 0);

	static char data[5000];
	const struct {
		bool unsplit;
		int chunks;
		size_t sizes[3];
	} cases[] = {{false, 3, {2048, 2048, 904}}, {true, 1, {5000}}};
	for (auto &c : cases) {
		recorded = {};
		if (c.unsplit)
			tty_flag_set(tty, TTYF_UNSPLIT_WRITES);
		ssize_t n;
		{
			// Lives just for this block, so the previous address limit is back before the results
			// are checked.
			kernel_limit limit;
			s64 pos = 0;
			n = vfs_write(f, user_ptr<const char>(uintptr_t(data)), sizeof data, &pos);
		}
		KTEST_EXPECT_EQ(n, ssize_t(sizeof data));
		KTEST_EXPECT_EQ(recorded.count, c.chunks);
		for (int i = 0; i < c.chunks; i++)
			KTEST_EXPECT_EQ(recorded.chunks[i], c.sizes[i]);
	}
	KTEST_EXPECT(tty->write_cnt >= 5000);
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), 0x104u);
	// The terminal has to let go of the recording discipline before that discipline is
	// unregistered.
	close_file(f);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(recording_ldisc), 0);
}

KTEST(tty_core, a_hung_up_file_reads_nothing_and_refuses_the_rest)
{
	const file_operations &ops = tty_hung_up_file_ops;
	char buf[4];
	// A result of 0 reads as end of file, while the write below fails with -EIO. These operations
	// are called with a null file, so they must not look at it.
	KTEST_EXPECT_EQ(ops.read(nullptr, user_ptr<char>(uintptr_t(buf)), 4, nullptr), 0);
	KTEST_EXPECT_EQ(ops.write(nullptr, user_ptr<const char>(uintptr_t(buf)), 4, nullptr),
			ssize_t(-EIO));
	KTEST_EXPECT_EQ(ops.poll(nullptr, nullptr), 0x5Du);
	// TIOCSPGRP is answered with -ENOTTY, unlike the -EIO that TIOCCONS gets.
	KTEST_EXPECT_EQ(ops.unlocked_ioctl(nullptr, TIOCSPGRP, 0), long(-ENOTTY));
	KTEST_EXPECT_EQ(ops.unlocked_ioctl(nullptr, TIOCCONS, 0), long(-EIO));
}

KTEST(tty_core, pair_locks_take_each_terminal_once_and_the_last_put_frees_later)
{
	loop_driver fx;
	KTEST_ASSERT_EQ(fx.error, 0);
	tty_struct *a = tty_alloc_terminal(fx.driver, 0);
	tty_struct *b = tty_alloc_terminal(fx.driver, 1);
	KTEST_ASSERT(a && b);
	// The same terminal twice must be locked once, since a second mutex_lock by the holder would
	// wait for itself forever.
	tty_lock_pair(a, a);
	KTEST_EXPECT(mutex_is_locked(&a->legacy_mutex));
	tty_unlock_pair(a, a);
	KTEST_EXPECT(!mutex_is_locked(&a->legacy_mutex));
	tty_lock_pair(b, a);
	KTEST_EXPECT(mutex_is_locked(&a->legacy_mutex) && mutex_is_locked(&b->legacy_mutex));
	tty_unlock_pair(b, a);
	tty_lock_pair(a, nullptr);
	KTEST_EXPECT(mutex_is_locked(&a->legacy_mutex));
	tty_unlock_pair(a, nullptr);

	tty_struct *both[] = {a, b};
	for (tty_struct *t : both) {
		// The release work drops the references an install would have taken.
		tty_driver_kref_get(fx.driver);
		ldisc_deinit(t);
		tty_kref_put(t);
		KTEST_EXPECT_EQ(t->magic, TTY_MAGIC);
	}
	// Waits for the queued releases before fx is destroyed, because they still put references on
	// its driver.
	flush_scheduled_work();
}

KTEST(tty_core, registration_makes_line_nodes_and_the_last_reference_removes_them)
{
	// Kept outside the inner block, since the driver it is read from is gone when the second loop
	// looks for the same numbers.
	u32 base;
	{
		loop_driver fx;
		KTEST_ASSERT_EQ(fx.error, 0);
		base = MKDEV(u32(fx.driver->major), u32(fx.driver->minor_start));
		for (int i = 0; i < loop_lines; i++) {
			u32 devt = base + u32(i);
			device *dev = class_find_device(tty_class, nullptr, &devt, devt_matches);
			KTEST_EXPECT(dev && !strcmp(dev_name(dev), i ? "ktloop1" : "ktloop0"));
			// Each lookup takes a reference; holding it past the block would keep the device alive
			// after its driver is gone.
			put_device(dev);
		}
	}
	for (int i = 0; i < loop_lines; i++) {
		u32 devt = base + u32(i);
		device *dev = class_find_device(tty_class, nullptr, &devt, devt_matches);
		KTEST_EXPECT(dev == nullptr);
		put_device(dev);
	}
}

KTEST(tty_core, console_redirection_takes_one_file_and_the_hangup_drops_it)
{
	loop_driver fx;
	KTEST_ASSERT_EQ(fx.error, 0);
	file *a = fx.open(0);
	file *b = fx.open(1);
	KTEST_EXPECT(!IS_ERR(a) && !IS_ERR(b));
	if (IS_ERR(a) || IS_ERR(b)) {
		close_file(IS_ERR(a) ? nullptr : a);
		close_file(IS_ERR(b) ? nullptr : b);
		return;
	}
	cred *plain = prepare_creds();
	if (plain) {
		plain->caps_effective = {};
		const cred *own = override_creds(plain);
		// The capability is checked before the redirection is touched, so this refusal leaves the
		// slot free for the next call.
		KTEST_EXPECT_EQ(tty_console_redirect(a), -EPERM);
		revert_creds(own);
		put_cred(plain);
	}
	// Takes its own reference on the file, so the redirection must be dropped before close_file
	// can bring about the last close.
	KTEST_EXPECT_EQ(tty_console_redirect(a), 0);
	KTEST_EXPECT_EQ(tty_console_redirect(b), -EBUSY);
	// Another terminal's hang-up leaves the redirection alone; its own ends it.
	tty_console_redirect_drop(file_tty(b));
	// Still busy, because the drop compares the redirected file's terminal with the one given, and
	// b's terminal is not a's.
	KTEST_EXPECT_EQ(tty_console_redirect(b), -EBUSY);
	tty_console_redirect_drop(file_tty(a));
	KTEST_EXPECT_EQ(tty_console_redirect(b), 0);
	tty_console_redirect_drop(file_tty(b));
	close_file(a);
	close_file(b);
}

} // namespace kernel
