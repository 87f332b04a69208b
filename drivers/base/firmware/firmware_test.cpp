// The firmware loader over a ramfs root made for each case: the directory search order,
// names that would leave the firmware directories, and loads through an agent that the
// uevent helper's stand-in plays (the helper child runs it in place of a program), checked
// for the keys it is given, aborts, the time-out and the raw-I/O capability.
#include <kernel/cred/cred.h>
#include <kernel/device/device.h>
#include <kernel/device/classes/firmware.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/umh.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/kthread.h>
#include <kernel/time/jiffies.h>
#include <kernel/version.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>

#include "firmware_internal.h"

namespace kernel {

namespace {

// Each case builds a firmware_fixture and asks the loader for images, comparing result codes and
// often the bytes, with write_file supplying the files on disk. For loads that fall back, the
// event's helper child runs agent through umh_exec_hook; agent follows the global script and
// records there what it saw. Cases with several requests at once run waiter_thread in kernel
// threads and wait on completions. The script, the hook and the loader settings are globals, so a
// case that installs agent sets script first, and the fixture resets the hook and settings at the
// end.
void
write_file(const char *name, const char *text, size_t length)
{
	file_with_parents(name);
	file *f = filp_open(name, O_WRONLY, 0);
	if (IS_ERR(f))
		return;
	s64 pos = 0;
	(void)__kernel_write(f, text, length, &pos);
	fput(f);
}

// A ramfs root, a parent device, the uevent helper pointed at the stand-in agent.
struct firmware_fixture {
	// Declared first, so it is torn down last, after the destructor has unregistered the device.
	namei_fixture fs;
	device *dev = root_device_register("ktest-fw");
	char saved_helper[sizeof(uevent_helper)];
	int saved_timeout = firmware_loading_timeout;
	firmware_fixture()
	{
		memcpy(saved_helper, uevent_helper, sizeof(saved_helper));
		strlcpy(uevent_helper, "/fw-agent", sizeof(uevent_helper));
		khelper_workqueue_init();
		usermodehelper_set_depth(UMH_ENABLED);
		firmware_custom_path[0] = '\0';
	}
	~firmware_fixture()
	{
		umh_exec_hook = nullptr;
		memcpy(uevent_helper, saved_helper, sizeof(saved_helper));
		firmware_loading_timeout = saved_timeout;
		firmware_custom_path[0] = '\0';
		if (!IS_ERR_OR_NULL(dev))
			root_device_unregister(dev);
	}
	bool ready() const { return fs.ready() && !IS_ERR_OR_NULL(dev); }
};

// The text of the directory that served name, or the error.
int
load_text(device *dev, const char *name, char *text, size_t size)
{
	const firmware_image *image;
	int error = request_firmware_direct(&image, name, dev);
	if (error)
		return error;
	// Leaves room for the terminator, cutting a longer image to size - 1 bytes. The text is copied
	// out because the release may free the image's data.
	size_t n = image->size < size - 1 ? image->size : size - 1;
	memcpy(text, image->data, n);
	text[n] = '\0';
	release_firmware(image);
	return 0;
}

} // namespace

KTEST(firmware, directories_are_searched_in_order)
{
	firmware_fixture fx;
	KTEST_ASSERT(fx.ready());
	char versioned[64], updates_versioned[80];
	snprintf(versioned, sizeof(versioned), "/lib/firmware/%s/v.bin", version_release);
	snprintf(updates_versioned, sizeof(updates_versioned), "/lib/firmware/updates/%s/v.bin",
		 version_release);
	write_file("/lib/firmware/a.bin", "plain", 5);
	write_file("/lib/firmware/b.bin", "plain", 5);
	write_file("/lib/firmware/updates/b.bin", "update", 6);
	write_file(versioned, "release", 7);
	write_file("/lib/firmware/v.bin", "plain", 5);
	write_file(updates_versioned, "upd-release", 11);
	write_file("/lib/firmware/updates/e.bin", "", 0);
	write_file("/lib/firmware/e.bin", "after-empty", 11);
	write_file("/lib/firmware/sub/dir/s.bin", "nested", 6);
	write_file("/opt/fw/b.bin", "custom", 6);

	// v.bin lies in three directories, and the release directory under updates wins. e.bin is
	// empty under updates, which read_whole_file refuses with -EINVAL, so the search moves on and
	// finds the text in /lib/firmware.
	struct {
		const char *name;
		const char *text;
	} const cases[] = {
		{"a.bin", "plain"}, {"b.bin", "update"}, {"v.bin", "upd-release"},
		{"e.bin", "after-empty"}, {"sub/dir/s.bin", "nested"},
	};
	for (const auto &c : cases) {
		char text[32] = "";
		KTEST_EXPECT_EQ(load_text(fx.dev, c.name, text, sizeof(text)), 0);
		KTEST_EXPECT_STREQ(text, c.text);
	}
	char text[32];
	write_file("/lib/firmware/updates/e.bin", "", 0);
	// Just the last directory searched has this path, and the file there is empty. Failed opens
	// leave the recorded result alone, so the -EINVAL of the empty file comes back.
	KTEST_EXPECT_EQ(load_text(fx.dev, "updates/e.bin", text, sizeof(text)), -EINVAL);
	strlcpy(firmware_custom_path, "/opt/fw", sizeof(firmware_custom_path));
	// The custom directory is tried ahead of updates, which also has a b.bin.
	KTEST_EXPECT_EQ(load_text(fx.dev, "b.bin", text, sizeof(text)), 0);
	KTEST_EXPECT_STREQ(text, "custom");
}

KTEST(firmware, hostile_and_missing_names_load_nothing)
{
	firmware_fixture fx;
	KTEST_ASSERT(fx.ready());
	write_file("/etc/secret", "secret", 6);
	write_file("/lib/firmware/ok..bin", "dots", 4);
	const char *const refused[] = {"", "/etc/secret", "../../../etc/secret", "a/../../secret",
				       "..", "sub/.."};
	for (const char *name : refused) {
		// Starts as a non-null value, so the check below proves that a refused request clears it.
		const firmware_image *image = reinterpret_cast<const firmware_image *>(1);
		KTEST_EXPECT_EQ(request_firmware(&image, name, fx.dev), -EINVAL);
		KTEST_EXPECT(image == nullptr);
	}
	const firmware_image *image;
	KTEST_EXPECT_EQ(request_firmware(&image, nullptr, fx.dev), -EINVAL);
	KTEST_EXPECT_EQ(request_firmware(nullptr, "x.bin", fx.dev), -EINVAL);
	char text[8];
	// Two dots inside a longer component are plain characters; the name check refuses a component
	// that is exactly two dots.
	KTEST_EXPECT_EQ(load_text(fx.dev, "ok..bin", text, sizeof(text)), 0);

	// A path beyond the path buffer fails every directory, never a shortened path.
	char *huge = static_cast<char *>(kmalloc(4100, GFP_KERNEL));
	KTEST_ASSERT(huge);
	// With 4090 characters even the shortest directory overflows: 13 for /lib/firmware, 1 for the
	// slash and 4090 make 4104, past the 4096-byte path buffer.
	memset(huge, 'x', 4090);
	huge[4090] = '\0';
	KTEST_EXPECT_EQ(request_firmware_direct(&image, huge, fx.dev), -ENAMETOOLONG);
	kfree(huge);

	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(request_firmware_direct(&image, "missing.bin", fx.dev), -ENOENT);
	// FW_OPT_NO_WARN silences request_load, and try_directory logs nothing for a failed open.
	KTEST_EXPECT(!ktest_logged_since(mark, "missing.bin"));
	KTEST_EXPECT(!firmware_request_find("missing.bin"));
}

namespace {

// What the stand-in agent saw and does.
struct agent_script {
	const char *answer;	// "load", "abort", "none"
	bool without_rawio;
	int calls;
	bool keys_ok;
	bool async;
	ssize_t rawio_result;
};
agent_script script;
char agent_image[5000];

bool
env_has(const char *const *envp, const char *key)
{
	for (; *envp; envp++)
		if (!strcmp(*envp, key))
			return true;
	return false;
}

[[noreturn]] int
agent(const char *path, const char *const *, const char *const *envp)
{
	// Events of other devices can reach the same helper, so they are left at once and not counted.
	if (strcmp(path, "/fw-agent") || !env_has(envp, "ACTION=add") ||
	    !env_has(envp, "SUBSYSTEM=firmware"))
		do_exit(0);
	script.calls++;
	script.keys_ok = env_has(envp, "FIRMWARE=agent.bin") && env_has(envp, "TIMEOUT=60") &&
			 (env_has(envp, "ASYNC=0") || env_has(envp, "ASYNC=1"));
	script.async = env_has(envp, "ASYNC=1");
	// The reference keeps the request alive to the end of this function, even if writing 0 lets
	// the loading thread unregister the device first.
	device *dev = firmware_request_find("agent.bin");
	if (!dev)
		do_exit(0);
	if (!strcmp(script.answer, "abort")) {
		(void)firmware_loading_write(dev, "1\n", 2);
		(void)firmware_loading_write(dev, "-1\n", 3);
	} else if (!strcmp(script.answer, "load")) {
		(void)firmware_loading_write(dev, "1\n", 2);
		if (script.without_rawio) {
			cred *c = prepare_creds();
			// The right is removed from a private copy of the credentials, for this task alone.
			// CAP_SYS_RAWIO is 17, so this clears bit 17 of word 0. The old credentials come back
			// before the real writes, which need the right.
			c->caps_effective.cap[CAP_SYS_RAWIO / 32] &= ~(1u << (CAP_SYS_RAWIO % 32));
			const cred *old = override_creds(c);
			script.rawio_result = firmware_data_write(dev, agent_image, 0, 10);
			revert_creds(old);
			put_cred(c);
		}
		// Two writes, the second across a page boundary and out of order.
		(void)firmware_data_write(dev, agent_image + 3000, 3000, 2000);
		(void)firmware_data_write(dev, agent_image, 0, 3000);
		(void)firmware_loading_write(dev, "0\n", 2);
		(void)firmware_data_write(dev, agent_image, 8000, 4);	// after the end: refused
	}
	put_device(dev);
	do_exit(0);	// as the agent program would
}

// Multiplying by 31 makes the order count: bytes 1, 2 give 33, while 2, 1 give 63. Overflow wraps
// in the same way for both sides of a comparison.
u32
checksum(const u8 *data, u32 size)
{
	u32 sum = 0;
	for (u32 i = 0; i < size; i++)
		sum = sum * 31 + data[i];
	return sum;
}

// The tests start result at 1, which request_firmware does not return, so a result that was not
// stored stands out.
struct waiter {
	device *dev;
	completion done;
	int result;
	const firmware_image *image;
};

int
waiter_thread(void *data)
{
	auto *w = static_cast<waiter *>(data);
	w->result = request_firmware(&w->image, "agent.bin", w->dev);
	// Signalled last, since the test reads result and image as soon as done completes, and the
	// struct is on the test's stack.
	complete(&w->done);
	return 0;
}

} // namespace

KTEST(firmware, agent_loads_what_no_directory_holds)
{
	firmware_fixture fx;
	KTEST_ASSERT(fx.ready());
	for (size_t i = 0; i < sizeof(agent_image); i++)
		agent_image[i] = char(i * 7 + 3);
	script = {"load", true, 0, false, false, 0};
	umh_exec_hook = agent;

	const firmware_image *image;
	KTEST_ASSERT(request_firmware(&image, "agent.bin", fx.dev) == 0);
	KTEST_EXPECT_EQ(script.calls, 1);
	KTEST_EXPECT(script.keys_ok && !script.async);
	KTEST_EXPECT_EQ(script.rawio_result, -EPERM);
	KTEST_EXPECT_EQ(image->size, 5000u);
	KTEST_EXPECT_EQ(checksum(image->data, image->size),
			checksum(reinterpret_cast<const u8 *>(agent_image), 5000));
	KTEST_EXPECT(!firmware_request_find("agent.bin"));

	// A second request while the first image is held shares its data without a load.
	const firmware_image *again;
	KTEST_EXPECT_EQ(request_firmware(&again, "agent.bin", fx.dev), 0);
	KTEST_EXPECT_EQ(script.calls, 1);
	KTEST_EXPECT(again->data == image->data);
	// The first image still holds a reference, so this release leaves the shared data in place.
	release_firmware(again);
	release_firmware(image);
}

KTEST(firmware, aborted_loads_fail_their_waiters)
{
	firmware_fixture fx;
	KTEST_ASSERT(fx.ready());
	script = {"abort", false, 0, false, false, 0};
	umh_exec_hook = agent;
	const firmware_image *image;
	KTEST_EXPECT_EQ(request_firmware(&image, "agent.bin", fx.dev), -EAGAIN);
	KTEST_EXPECT(image == nullptr);

	// A second request waiting on the same buffer sees ENOENT: the agent answers only
	// once the second thread has joined (it is started before the first request).
	script = {"none", false, 0, false, false, 0};
	// 0 turns the timer off, so the load stays pending until the test itself writes -1.
	firmware_loading_timeout = 0;
	waiter w = {fx.dev, {}, 1, nullptr};
	init_completion(&w.done);
	task_struct *t = kthread_run(waiter_thread, &w, "ktest-fw-a");
	KTEST_ASSERT(!IS_ERR(t));
	device *dev = nullptr;
	// The thread needs time to publish its device; the poll allows 1000 sleeps of 10 ms, about 10
	// seconds.
	for (int i = 0; i < 1000 && !(dev = firmware_request_find("agent.bin")); i++)
		msleep(10);
	KTEST_ASSERT(dev);
	waiter second = {fx.dev, {}, 1, nullptr};
	init_completion(&second.done);
	task_struct *t2 = kthread_run(waiter_thread, &second, "ktest-fw-b");
	KTEST_ASSERT(!IS_ERR(t2));
	// Gives the second thread time to find the cached buffer and sleep on it. If it came after the
	// first request had let go of the buffer, it would start a load of its own.
	msleep(50);
	(void)firmware_loading_write(dev, "-1\n", 3);
	put_device(dev);
	wait_for_completion(&w.done);
	wait_for_completion(&second.done);
	KTEST_EXPECT_EQ(w.result, -EAGAIN);
	// The second request did not run the load, so its error comes from wait_for_shared_load, not
	// from firmware_fallback_load.
	KTEST_EXPECT_EQ(second.result, -ENOENT);
}

namespace {

struct async_result {
	completion done;
	const firmware_image *image;
};

void
async_done(const firmware_image *image, void *context)
{
	auto *r = static_cast<async_result *>(context);
	r->image = image;
	complete(&r->done);
}

} // namespace

KTEST(firmware, concurrent_and_asynchronous_requests_share_one_load)
{
	firmware_fixture fx;
	KTEST_ASSERT(fx.ready());
	for (size_t i = 0; i < sizeof(agent_image); i++)
		agent_image[i] = char(i * 3 + 1);
	script = {"load", false, 0, false, false, 0};
	umh_exec_hook = agent;

	// Two threads ask at once: one load, one data area for both images.
	waiter a = {fx.dev, {}, 1, nullptr}, b = {fx.dev, {}, 1, nullptr};
	init_completion(&a.done);
	init_completion(&b.done);
	task_struct *ta = kthread_run(waiter_thread, &a, "ktest-fw-c");
	task_struct *tb = kthread_run(waiter_thread, &b, "ktest-fw-d");
	KTEST_ASSERT(!IS_ERR(ta) && !IS_ERR(tb));
	wait_for_completion(&a.done);
	wait_for_completion(&b.done);
	KTEST_EXPECT_EQ(a.result, 0);
	KTEST_EXPECT_EQ(b.result, 0);
	// One call whichever thread is first: if one starts late, the other's unreleased image still
	// keeps the buffer in the cache.
	KTEST_EXPECT_EQ(script.calls, 1);
	if (!a.result && !b.result)
		KTEST_EXPECT(a.image->data == b.image->data);
	release_firmware(a.image);
	release_firmware(b.image);

	// Asynchronous: the agent sees ASYNC=1; the callback owns the image.
	async_result r = {};
	init_completion(&r.done);
	// Both images are released by now, so the buffer has left the cache and this request runs the
	// agent again, taking the count to 2.
	KTEST_ASSERT(request_firmware_nowait(nullptr, true, "agent.bin", fx.dev, GFP_KERNEL, &r,
					     async_done) == 0);
	wait_for_completion(&r.done);
	KTEST_ASSERT(r.image);
	KTEST_EXPECT_EQ(r.image->size, 5000u);
	KTEST_EXPECT_EQ(script.calls, 2);
	KTEST_EXPECT(script.async);
	release_firmware(r.image);
}

KTEST(firmware, untouched_load_times_out_in_board_time)
{
	firmware_fixture fx;
	KTEST_ASSERT(fx.ready());
	uevent_helper[0] = '\0';
	firmware_loading_timeout = 5;
	const unsigned long start = jiffies;
	const firmware_image *image;
	KTEST_EXPECT_EQ(request_firmware(&image, "never.bin", fx.dev), -EAGAIN);
	// Unsigned subtraction gives the right span even if jiffies wraps in between. The setting of 5
	// becomes 5 * HZ jiffies, and the bound below leaves under a second for waking and tearing
	// down.
	const unsigned long waited = jiffies - start;
	KTEST_EXPECT(waited >= 5 * HZ && waited < 6 * HZ);
}

} // namespace kernel
