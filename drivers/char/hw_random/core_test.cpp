// The hardware RNG core with fixture generators: record checks, the first registration
// making /dev/hwrng and its files, switching through rng_current, reads of /dev/hwrng,
// the fall-back on unregistration, and the fill thread of a generator with a quality.
#include <kernel/container_of.h>
#include <kernel/device/device.h>
#include <kernel/device/classes/hw_random.h>
#include <kernel/device/miscdevice.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <kernel/time/timer.h>
#include <ktest/file_test_fixture.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "../random_pool.h"
#include "core.h"

namespace kernel {

namespace {

struct fixture_rng {
	hwrng rng;
	int inits = 0;
	int cleanups = 0;
	int reads = 0;
	bool has_data = true;
	u8 next = 0;
};

fixture_rng *
fixture_of(hwrng *rng)
{
	return container_of(rng, fixture_rng, rng);
}

int
fixture_init(hwrng *rng)
{
	fixture_of(rng)->inits++;
	return 0;
}

void
fixture_cleanup(hwrng *rng)
{
	fixture_of(rng)->cleanups++;
}

int
fixture_read(hwrng *rng, void *data, size_t max, bool)
{
	fixture_rng *f = fixture_of(rng);
	f->reads++;
	if (!f->has_data)
		return 0;
	auto *out = static_cast<u8 *>(data);
	for (size_t i = 0; i < max; i++)
		out[i] = f->next++;
	return int(max);
}

void
fixture_setup(fixture_rng *f, const char *name, u16 quality = 0)
{
	f->rng = {.name = name, .init = fixture_init, .cleanup = fixture_cleanup,
		  .read = fixture_read, .quality = quality};
}

ssize_t
show(const device_file *file, char *buf)
{
	memset(buf, 0, 64);
	return file->show(rng_miscdev.this_device, file, buf);
}

ssize_t
dev_read(u32 flags, u8 *buf, size_t n)
{
	file f;
	f.flags = flags;
	return rng_miscdev.fops->read(&f, kernel_as_user(reinterpret_cast<char *>(buf)), n, &f.pos);
}

} // namespace

KTEST(hwrng, registration_switching_and_reads)
{
	fixture_rng a, b, bad;
	fixture_setup(&a, "fixture_a");
	fixture_setup(&b, "fixture_b");
	fixture_setup(&bad, nullptr);
	KTEST_EXPECT_EQ(hwrng_register(&bad.rng), -EINVAL);
	bad.rng = {.name = "fixture_bad"};
	KTEST_EXPECT_EQ(hwrng_register(&bad.rng), -EINVAL);

	KTEST_EXPECT_EQ(hwrng_register(&a.rng), 0);
	KTEST_EXPECT_EQ(a.inits, 1);
	KTEST_EXPECT(a.reads >= 1);		// the pools got its first 16 bytes
	KTEST_EXPECT(rng_miscdev.this_device != nullptr);
	KTEST_EXPECT(hwrng_fill_task() == nullptr);	// quality 0, default 0
	fixture_rng twin;
	fixture_setup(&twin, "fixture_a");
	KTEST_EXPECT_EQ(hwrng_register(&twin.rng), -EEXIST);
	KTEST_EXPECT_EQ(hwrng_register(&b.rng), 0);
	KTEST_EXPECT_EQ(b.inits, 0);		// set up only once it is current

	char text[64];
	KTEST_EXPECT_EQ(show(&rng_current_file, text), ssize_t(10));
	KTEST_EXPECT_STREQ(text, "fixture_a\n");
	show(&rng_available_file, text);
	KTEST_EXPECT_STREQ(text, "fixture_a fixture_b \n");
	struct device *dev = rng_miscdev.this_device;
	KTEST_EXPECT_EQ(rng_current_file.store(dev, &rng_current_file, "fixture_b\n", 10),
			ssize_t(-ENODEV));
	KTEST_EXPECT_EQ(rng_current_file.store(dev, &rng_current_file, "fixture_b", 9), ssize_t(9));
	KTEST_EXPECT_EQ(b.inits, 1);
	KTEST_EXPECT_EQ(a.cleanups, 1);
	show(&rng_current_file, text);
	KTEST_EXPECT_STREQ(text, "fixture_b\n");

	file f;
	f.flags = O_WRONLY;
	KTEST_EXPECT_EQ(rng_miscdev.fops->open(nullptr, &f), -EINVAL);
	f.flags = O_RDONLY;
	KTEST_EXPECT_EQ(rng_miscdev.fops->open(nullptr, &f), 0);
	u8 buf[40];
	KTEST_EXPECT_EQ(dev_read(0, buf, sizeof(buf)), ssize_t(sizeof(buf)));
	// Bytes 16-47 first (its first 16 seeded the pools), then the last 8 of the next fill
	// (48-79): a fill is handed out from its end.
	KTEST_EXPECT_EQ(int(buf[0]), 16);
	KTEST_EXPECT_EQ(int(buf[32]), 72);
	b.has_data = false;
	KTEST_EXPECT_EQ(dev_read(O_NONBLOCK, buf, 32), ssize_t(24));	// what was left
	KTEST_EXPECT_EQ(dev_read(O_NONBLOCK, buf, 8), ssize_t(-EAGAIN));

	// The last generator of the list takes over from the current one.
	hwrng_unregister(&b.rng);
	KTEST_EXPECT_EQ(b.cleanups, 1);
	KTEST_EXPECT_EQ(a.inits, 2);
	show(&rng_current_file, text);
	KTEST_EXPECT_STREQ(text, "fixture_a\n");
	hwrng_unregister(&a.rng);
	KTEST_EXPECT_EQ(a.cleanups, 2);
	KTEST_EXPECT_EQ(dev_read(0, buf, 8), ssize_t(-ENODEV));
}

KTEST(hwrng, a_generator_with_quality_feeds_the_pools_from_its_thread)
{
	fixture_rng q;
	fixture_setup(&q, "fixture_quality", 1024);
	const int saved = input_pool.entropy_count;
	input_pool.entropy_count = 0;
	KTEST_EXPECT_EQ(hwrng_register(&q.rng), 0);
	KTEST_EXPECT(hwrng_fill_task() != nullptr);
	const int reads = q.reads;
	msleep(20);
	KTEST_EXPECT(q.reads > reads);
	KTEST_EXPECT(input_pool.entropy_count > 0);
	hwrng_unregister(&q.rng);
	KTEST_EXPECT(hwrng_fill_task() == nullptr);
	KTEST_EXPECT_EQ(q.cleanups, 1);
	input_pool.entropy_count = saved;
}

} // namespace kernel
