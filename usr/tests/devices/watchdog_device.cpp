// The watchdog device as a program sees it, on the board's test watchdog (the board runs
// with --test-watchdog and the first program loads the wdt_test module): one opener at a
// time, the identity and the timeout limits through ioctls, a fed watchdog that keeps the
// board alive, magic close, and last a feeder killed without magic close, after which the
// board must reset once the timeout has passed. Runs as the first program.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/major.h>
#include <uapi/reboot.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/watchdog.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// The verdicts are this program's own: it is a helper of its own image, not one of the
// programs that the test init runs (the board it needs has a watchdog the others lack).
int failures;

void
expect(const char *name, bool ok)
{
	print(ok ? "ok %s\n" : "FAIL %s\n", name);
	failures += !ok;
}

void
expect_eq(const char *name, long got, long want)
{
	if (got != want)
		print("FAIL %s: %ld, not %ld\n", name, got, want);
	else
		print("ok %s\n", name);
	failures += got != want;
}

constexpr const char *MODULE = "/lib/modules/3.18.43/extra/wdt_test.ko";
constexpr const char *MISC_NODE = "/wd/watchdog";
constexpr const char *OWN_NODE = "/wd/watchdog0";

bool
load_module()
{
	long fd = sys_open(MODULE, O_RDONLY, 0);
	if (fd < 0)
		return false;
	long r = sys_finit_module(fd, "", 0);
	sys_close(fd);
	return r == 0;
}

// The nodes of the misc device and of watchdog0 (its number read from sysfs).
bool
make_nodes()
{
	char dev[32] = {};
	if (!mount_at("/sys", "sysfs") ||
	    read_file("/sys/class/watchdog/watchdog0/dev", dev, sizeof(dev)) <= 0)
		return false;
	const long major = text_decimal(dev);
	sys_mkdir("/wd", 0755);
	return sys_mknod(MISC_NODE, S_IFCHR | 0600, (MISC_MAJOR << 8) | WATCHDOG_MINOR) == 0 &&
	       sys_mknod(OWN_NODE, S_IFCHR | 0600, major << 8) == 0;
}

long
set_timeout(long fd, u32 seconds)
{
	u32 value = seconds;
	long r = sys_ioctl(fd, WDIOC_SETTIMEOUT, &value);
	return r < 0 ? r : long(value);
}

void
ioctl_cases(long fd)
{
	watchdog_support_info info = {};
	expect_eq("get support", sys_ioctl(fd, WDIOC_GETSUPPORT, &info), 0);
	expect("identity", text_equal(reinterpret_cast<const char *>(info.identity),
				     "board test watchdog"));
	expect_eq("options", info.options,
		 WDIOF_SETTIMEOUT | WDIOF_MAGICCLOSE | WDIOF_KEEPALIVEPING);
	expect_eq("timeout 0 refused", set_timeout(fd, 0), -EINVAL);
	expect_eq("timeout 256 refused", set_timeout(fd, 256), -EINVAL);
	expect_eq("timeout 2 set", set_timeout(fd, 2), 2);
	expect_eq("bad pointer", sys_ioctl(fd, WDIOC_GETTIMEOUT, 16), -EFAULT);
	expect_eq("unknown command", sys_ioctl(fd, 0x40045799, 0), -ENOTTY);
	u32 left = 99;
	expect_eq("get time left", sys_ioctl(fd, WDIOC_GETTIMELEFT, &left), 0);
	expect("time left within the timeout", left <= 2);
}

// Feeds the watchdog (2 s timeout) every half second for seconds.
void
feed(long fd, int seconds)
{
	for (int i = 0; i < seconds * 2; i++) {
		sys_write(fd, "k", 1);
		sleep_ms(500);
	}
}

[[noreturn]] void
kill_the_feeder()
{
	const long child = fork_child();
	if (child == 0) {
		long fd = sys_open(MISC_NODE, O_WRONLY, 0);
		for (;;) {
			sys_write(fd, "k", 1);
			sleep_ms(500);
		}
	}
	sleep_ms(1000);
	sys_kill(child, SIGKILL);
	wait_status(child);
	print("watchdog: feeder killed without magic close\n");
	sleep_ms(10000);
	print("watchdog: FAIL the board is still running 10 s later\n");
	sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
	for (;;)
		sleep_ms(1000);
}

} // namespace

int
main()
{
	print("watchdog: start\n");
	expect("module loaded", load_module());
	expect("nodes made", make_nodes());
	long fd = sys_open(MISC_NODE, O_WRONLY, 0);
	expect("open", fd >= 0);
	expect_eq("second open", sys_open(OWN_NODE, O_WRONLY, 0), -EBUSY);
	ioctl_cases(fd);
	feed(fd, 5);
	expect("fed for 5 s with a 2 s timeout", true);
	expect_eq("magic character", sys_write(fd, "V", 1), 1);
	expect_eq("close", sys_close(fd), 0);
	sleep_ms(4000);
	expect("magic close stopped it: alive 4 s later", true);
	fd = sys_open(OWN_NODE, O_WRONLY, 0);
	expect("reopened through watchdog0", fd >= 0);
	sys_write(fd, "V", 1);
	sys_close(fd);
	print("watchdog: %d failed\n", failures);
	kill_the_feeder();
}
