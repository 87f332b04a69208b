// The loader's costs for a 64 KiB image on a ramfs root: a direct load (and release), the
// same file read with open, read and close calls as a program would, and a load handed over
// by an agent (the helper's stand-in writes the image in 4 KiB pieces).
#include <kernel/device/device.h>
#include <kernel/device/classes/firmware.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/kbench.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/umh.h>
#include <kernel/sched/exit.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "firmware_internal.h"

namespace kernel {

namespace {

constexpr size_t IMAGE_SIZE = 64 * 1024;
constexpr unsigned ROUNDS = 4;

char *image_bytes;

bool
write_image(const char *name)
{
	file_with_parents(name);
	file *f = filp_open(name, O_WRONLY, 0);
	if (IS_ERR(f))
		return false;
	s64 pos = 0;
	const bool ok = __kernel_write(f, image_bytes, IMAGE_SIZE, &pos) == ssize_t(IMAGE_SIZE);
	fput(f);
	return ok;
}

// A ramfs root holding the image and a parent device for the requests.
struct bench_fixture {
	namei_fixture fs;
	device *dev = root_device_register("kbench-fw");
	bool ready = false;
	bench_fixture()
	{
		image_bytes = static_cast<char *>(vmalloc(IMAGE_SIZE));
		if (!fs.ready() || IS_ERR_OR_NULL(dev) || !image_bytes)
			return;
		for (size_t i = 0; i < IMAGE_SIZE; i++)
			image_bytes[i] = char(i * 13);
		ready = write_image("/lib/firmware/bench.bin");
	}
	~bench_fixture()
	{
		if (!IS_ERR_OR_NULL(dev))
			root_device_unregister(dev);
		vfree(image_bytes);
		image_bytes = nullptr;
	}
};

[[noreturn]] int
bench_agent(const char *, const char *const *, const char *const *envp)
{
	bool ours = false;
	for (; *envp; envp++)
		ours |= !strcmp(*envp, "FIRMWARE=agent-bench.bin");
	device *dev = ours ? firmware_request_find("agent-bench.bin") : nullptr;
	if (dev) {
		(void)firmware_loading_write(dev, "1", 1);
		for (size_t at = 0; at < IMAGE_SIZE; at += 4096)
			(void)firmware_data_write(dev, image_bytes + at, s64(at), 4096);
		(void)firmware_loading_write(dev, "0", 1);
		put_device(dev);
	}
	do_exit(0);
}

} // namespace

KBENCH(firmware_direct_load_64k, "load+release")
{
	bench_fixture fx;
	if (!fx.ready)
		return 0;
	kbench_setup_done();
	unsigned done = 0;
	for (unsigned i = 0; i < ROUNDS; i++) {
		const firmware_image *image;
		if (request_firmware_direct(&image, "bench.bin", fx.dev) == 0 &&
		    image->size == IMAGE_SIZE)
			done++;
		release_firmware(image);
	}
	kbench_teardown_begins();
	return done;
}

KBENCH(firmware_read_calls_64k, "open+read+close")
{
	bench_fixture fx;
	char *buffer = static_cast<char *>(vmalloc(IMAGE_SIZE));
	if (!fx.ready || !buffer) {
		vfree(buffer);
		return 0;
	}
	const char *name = "/lib/firmware/bench.bin";
	kbench_setup_done();
	unsigned done = 0;
	for (unsigned i = 0; i < ROUNDS; i++) {
		long fd = sys_open(uname(name), O_RDONLY, 0);
		if (fd < 0)
			continue;
		const long n = sys_read(unsigned(fd), user_ptr<char>(uintptr_t(buffer)), IMAGE_SIZE);
		(void)sys_close(unsigned(fd));
		done += n == long(IMAGE_SIZE);
	}
	kbench_teardown_begins();
	vfree(buffer);
	return done;
}

KBENCH(firmware_fallback_load_64k, "load+release")
{
	bench_fixture fx;
	if (!fx.ready)
		return 0;
	char saved[sizeof(uevent_helper)];
	memcpy(saved, uevent_helper, sizeof(saved));
	strlcpy(uevent_helper, "/fw-bench-agent", sizeof(uevent_helper));
	khelper_workqueue_init();
	usermodehelper_set_depth(UMH_ENABLED);
	umh_exec_hook = bench_agent;
	kbench_setup_done();
	unsigned done = 0;
	for (unsigned i = 0; i < ROUNDS; i++) {
		const firmware_image *image;
		if (request_firmware(&image, "agent-bench.bin", fx.dev) == 0 &&
		    image->size == IMAGE_SIZE)
			done++;
		release_firmware(image);
	}
	kbench_teardown_begins();
	umh_exec_hook = nullptr;
	memcpy(uevent_helper, saved, sizeof(saved));
	return done;
}

} // namespace kernel
