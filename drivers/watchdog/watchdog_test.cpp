// The watchdog core through its device nodes (made in a ramfs root for each case): one
// opener, magic close, feeding, the ioctls with their limits and bad pointers, no-way-out,
// numbering when id 0 is taken, and a driver gone while its file is open.
#include <kernel/device/classes/watchdog.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/major.h>

#include "watchdog_internal.h"

namespace kernel {

namespace {

struct test_dog {
	watchdog_device wdd = {};
	watchdog_support_info info = {};
	watchdog_driver_ops ops = {};
	int starts = 0, stops = 0, pings = 0;

	explicit test_dog(u32 options)
	{
		info.options = options;
		memcpy(info.identity, "ktest watchdog", 15);
		ops.start = [](watchdog_device *w) { return ++of(w)->starts, 0; };
		ops.stop = [](watchdog_device *w) { return ++of(w)->stops, 0; };
		ops.ping = [](watchdog_device *w) { return ++of(w)->pings, 0; };
		ops.set_timeout = [](watchdog_device *w, unsigned t) { return w->timeout_s = t, 0; };
		wdd.support = &info;
		wdd.driver_ops = &ops;
		wdd.timeout_s = 30;
		wdd.timeout_min_s = 1;
		wdd.timeout_max_s = 60;
		wdd.drv_private = this;
	}
	static test_dog *of(watchdog_device *w) { return static_cast<test_dog *>(w->drv_private); }
};

constexpr u32 all_options = WDIOF_SETTIMEOUT | WDIOF_MAGICCLOSE | WDIOF_KEEPALIVEPING;

// A node for watchdog<number> (or the misc device) in the ramfs root, opened.
file *
open_node(const char *name, const watchdog_device *wdd, bool misc)
{
	const u32 devt = misc ? MKDEV(MISC_MAJOR, WATCHDOG_MINOR) :
				MKDEV(MAJOR(watchdog_devt), unsigned(wdd->number));
	(void)sys_mknod(uname(name), S_IFCHR | 0600, new_encode_dev(devt));
	return filp_open(name, O_WRONLY, 0);
}

void
close_now(file *f)
{
	fput(f);
	fput_deferred_flush();
}

ssize_t
write_text(file *f, const char *text)
{
	s64 pos = 0;
	return vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(text)), strlen(text),
			 &pos);
}

long
ioctl(file *f, unsigned cmd, void *arg)
{
	return f->ops->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg));
}

} // namespace

KTEST(watchdog, one_opener_and_magic_close)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	test_dog dog(all_options);
	KTEST_ASSERT(watchdog_register_device(&dog.wdd) == 0);
	KTEST_EXPECT_EQ(dog.wdd.number, 0);

	file *f = open_node("/watchdog", &dog.wdd, true);
	KTEST_ASSERT(!IS_ERR(f));
	KTEST_EXPECT_EQ(dog.starts, 1);
	file *again = open_node("/watchdog0", &dog.wdd, false);
	KTEST_EXPECT_EQ(PTR_ERR(again), -EBUSY);
	KTEST_EXPECT_EQ(write_text(f, "x"), 1);
	KTEST_EXPECT_EQ(dog.pings, 1);
	KTEST_EXPECT_EQ(write_text(f, ""), 0);
	KTEST_EXPECT_EQ(dog.pings, 1);

	// 'V' then a later write without it: the permission is gone again.
	KTEST_EXPECT_EQ(write_text(f, "V"), 1);
	KTEST_EXPECT_EQ(write_text(f, "ab"), 2);
	u32 mark = ktest_log_mark();
	close_now(f);
	KTEST_EXPECT_EQ(dog.stops, 0);
	KTEST_EXPECT(ktest_logged_since(mark, "watchdog did not stop!"));
	KTEST_EXPECT_EQ(dog.pings, 4);

	// Reopened through its own node, it must be fed again; 'V' and close stop it.
	f = open_node("/watchdog0", &dog.wdd, false);
	KTEST_ASSERT(!IS_ERR(f));
	KTEST_EXPECT_EQ(write_text(f, "xxV"), 3);
	close_now(f);
	KTEST_EXPECT_EQ(dog.stops, 1);
	watchdog_unregister_device(&dog.wdd);
}

KTEST(watchdog, ioctls_check_limits_pointers_and_commands)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	test_dog dog(all_options);
	KTEST_ASSERT(watchdog_register_device(&dog.wdd) == 0);
	file *f = open_node("/watchdog0", &dog.wdd, false);
	KTEST_ASSERT(!IS_ERR(f));

	watchdog_support_info info = {};
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_GETSUPPORT, &info), 0);
	KTEST_EXPECT_EQ(info.options, all_options);
	KTEST_EXPECT_STREQ(reinterpret_cast<const char *>(info.identity), "ktest watchdog");
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_GETSUPPORT, nullptr), -EFAULT);

	struct {
		unsigned cmd;
		u32 in;
		long result;
		u32 out;
	} const calls[] = {
		{WDIOC_GETTIMEOUT, 0, 0, 30},
		{WDIOC_SETTIMEOUT, 0, -EINVAL, 0},
		{WDIOC_SETTIMEOUT, 61, -EINVAL, 61},
		{WDIOC_SETTIMEOUT, 45, 0, 45},
		{WDIOC_GETTIMEOUT, 0, 0, 45},
		{WDIOC_GETSTATUS, 7, 0, 0},
		{WDIOC_GETBOOTSTATUS, 7, 0, 0},
		{WDIOC_KEEPALIVE, 0, 0, 0},
		{WDIOC_GETTIMELEFT, 0, -EOPNOTSUPP, 0},
		{0x40045799, 0, -ENOTTY, 0},
	};
	for (const auto &c : calls) {
		u32 value = c.in;
		KTEST_EXPECT_EQ(ioctl(f, c.cmd, &value), c.result);
		KTEST_EXPECT_EQ(value, c.out);
	}
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_SETTIMEOUT, nullptr), -EFAULT);
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_GETTIMEOUT, nullptr), -EFAULT);

	// Set options: stop, then start; with no-way-out the stop is refused.
	u32 options = WDIOS_DISABLECARD;
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_SETOPTIONS, &options), 0);
	KTEST_EXPECT_EQ(dog.stops, 1);
	options = WDIOS_ENABLECARD;
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_SETOPTIONS, &options), 0);
	KTEST_EXPECT_EQ(dog.starts, 2);
	watchdog_set(&dog.wdd, WDOG_NO_WAY_OUT);
	options = WDIOS_DISABLECARD;
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_SETOPTIONS, &options), -EBUSY);
	watchdog_clear(&dog.wdd, WDOG_NO_WAY_OUT);
	KTEST_EXPECT_EQ(write_text(f, "V"), 1);
	close_now(f);
	KTEST_EXPECT_EQ(dog.stops, 2);
	watchdog_unregister_device(&dog.wdd);
}

KTEST(watchdog, numbering_registration_and_unregistration)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	test_dog first(all_options), second(0);
	second.ops.ping = nullptr;
	second.wdd.timeout_min_s = 10;
	second.wdd.timeout_max_s = 5;
	KTEST_ASSERT(watchdog_register_device(&first.wdd) == 0);
	KTEST_ASSERT(watchdog_register_device(&second.wdd) == 0);
	KTEST_EXPECT_EQ(second.wdd.number, 1);
	KTEST_EXPECT_EQ(second.wdd.timeout_max_s, 0u);	// bad limits are reset
	KTEST_EXPECT_EQ(watchdog_init_timeout(&first.wdd, 0, nullptr), 0);
	KTEST_EXPECT_EQ(watchdog_init_timeout(&first.wdd, 100, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(first.wdd.timeout_s, 30u);
	KTEST_EXPECT_EQ(watchdog_init_timeout(&first.wdd, 20, nullptr), 0);
	KTEST_EXPECT_EQ(first.wdd.timeout_s, 20u);

	// Without keep-alive and magic close: the ping ioctl is refused, a plain close stops.
	file *f = open_node("/watchdog1", &second.wdd, false);
	KTEST_ASSERT(!IS_ERR(f));
	u32 value = 0;
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_KEEPALIVE, &value), -EOPNOTSUPP);
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_SETTIMEOUT, &value), -EOPNOTSUPP);
	KTEST_EXPECT_EQ(write_text(f, "x"), 1);
	KTEST_EXPECT_EQ(second.starts, 2);	// no ping operation: start feeds it
	close_now(f);
	KTEST_EXPECT_EQ(second.stops, 1);

	// Unregistered while open: the file stays, the driver is not called again.
	f = open_node("/watchdog0", &first.wdd, false);
	KTEST_ASSERT(!IS_ERR(f));
	watchdog_unregister_device(&first.wdd);
	value = 0;
	KTEST_EXPECT_EQ(ioctl(f, WDIOC_GETSTATUS, &value), -ENODEV);
	KTEST_EXPECT_EQ(write_text(f, "V"), 1);
	const u32 mark = ktest_log_mark();
	close_now(f);
	KTEST_EXPECT_EQ(first.stops, 0);
	KTEST_EXPECT(!ktest_logged_since(mark, "did not stop"));
	watchdog_unregister_device(&second.wdd);

	test_dog incomplete(0);
	incomplete.ops.stop = nullptr;
	KTEST_EXPECT_EQ(watchdog_register_device(&incomplete.wdd), -EINVAL);
	KTEST_EXPECT_EQ(watchdog_register_device(nullptr), -EINVAL);
}

} // namespace kernel
