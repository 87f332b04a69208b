// The MTD registry and its entry points on RAM-backed fixture devices: the range, writeable
// and slot checks in their order, ECC results, zero-length erases, the default vector write,
// lookups and references, /proc/mtd's lines, and the bus accessors of a flash bank.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/init/init_mounts.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_map.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/sched/pid.h>
#include <ktest/kernfs_test_fixture.h>
#include <ktest/proc_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 FIXTURE_SIZE = 4096;
u8 fixture_ram[2][FIXTURE_SIZE];
int fixture_calls;
int fixture_flips;	// what read reports as corrected

u8 *
ram_of(mtd_device *mtd)
{
	return static_cast<u8 *>(mtd->driver_private);
}

int
ram_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	fixture_calls++;
	memcpy(buf, ram_of(mtd) + from, len);
	*retlen = len;
	return fixture_flips;
}

int
ram_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	fixture_calls++;
	memcpy(ram_of(mtd) + to, buf, len);
	*retlen = len;
	return 0;
}

int
ram_erase(mtd_device *mtd, erase_info *instr)
{
	fixture_calls++;
	memset(ram_of(mtd) + instr->addr, 0xff, size_t(instr->len));
	instr->state = MTD_ERASE_DONE;
	mtd_erase_callback(instr);
	return 0;
}

int
ram_lock(mtd_device *, s64, u64)
{
	fixture_calls++;
	return 0;
}

int
ram_write_otp_nothing(mtd_device *, s64, size_t, size_t *, const u8 *)
{
	return 0;
}

void
fixture_init(mtd_device *mtd, const char *name, int ram)
{
	*mtd = {};
	mtd->type = MTD_RAM;
	mtd->flags = MTD_WRITEABLE;
	mtd->size = FIXTURE_SIZE;
	mtd->erasesize = 1024;
	mtd->writesize = 1;
	mtd->name = name;
	mtd->index = -1;
	mtd->driver_private = fixture_ram[ram];
	mtd->ops.read = ram_read;
	mtd->ops.write = ram_write;
	mtd->ops.erase = ram_erase;
	mtd->ops.lock = ram_lock;
	mtd->ops.write_user_prot_reg = ram_write_otp_nothing;
}

enum op { READ, WRITE, ERASE, LOCK, MARKBAD };

int
run_op(mtd_device *mtd, op which, s64 ofs, u64 len)
{
	static u8 buf[FIXTURE_SIZE + 16];
	size_t done = 0;
	erase_info instr = {.mtd = mtd, .addr = u64(ofs), .len = len};
	switch (which) {
	case READ:
		return mtd_read(mtd, ofs, size_t(len), &done, buf);
	case WRITE:
		return mtd_write(mtd, ofs, size_t(len), &done, buf);
	case ERASE:
		return mtd_erase(mtd, &instr);
	case LOCK:
		return mtd_lock(mtd, ofs, len);
	case MARKBAD:
		return mtd_block_markbad(mtd, ofs);
	}
	return 0;
}

void
proc_mtd_read(char *out, size_t size)
{
	proc_file_read("mtd", out, size);
}

// A kernel-internal sysfs mount for reading and writing class attributes.
struct sysfs_view : sysfs_mount_fixture {

	const char *
	read(const char *dir, const char *attr)
	{
		static char name[64], text[64];
		snprintf(name, sizeof name, "class/mtd/%s/%s", dir, attr);
		text[0] = '\0';
		(void)transfer(name, text, sizeof text, false);
		return text;
	}
};

} // namespace

KTEST(mtd, entry_points_check_range_then_writeable_then_length)
{
	static const struct {
		op which;
		bool read_only;
		s64 ofs;
		u64 len;
		int result;
		bool driver_called;
	} cases[] = {
		{READ, false, 0, FIXTURE_SIZE, 0, true},
		{READ, false, FIXTURE_SIZE, 0, -EINVAL, false},
		{READ, false, FIXTURE_SIZE - 1, 0, 0, false},
		{READ, false, FIXTURE_SIZE - 1, 2, -EINVAL, false},
		{READ, false, -1, 1, -EINVAL, false},
		{WRITE, false, 16, 16, 0, true},
		{WRITE, true, 16, 16, -EROFS, false},
		{WRITE, true, FIXTURE_SIZE, 1, -EINVAL, false},
		{WRITE, false, 16, 0, 0, false},
		{ERASE, false, 1024, 1024, 0, true},
		{ERASE, false, FIXTURE_SIZE, 0, -EINVAL, false},
		{ERASE, false, 1024, FIXTURE_SIZE, -EINVAL, false},
		{ERASE, true, 0, 1024, -EROFS, false},
		{ERASE, false, 0, 0, 0, false},
		{LOCK, false, 0, FIXTURE_SIZE, 0, true},
		{LOCK, false, 0, FIXTURE_SIZE + 1, -EINVAL, false},
		{LOCK, false, 8, 0, 0, false},
		{MARKBAD, false, 0, 0, -EOPNOTSUPP, false},
	};
	mtd_device mtd;
	for (const auto &c : cases) {
		fixture_init(&mtd, "ktest-mtd", 0);
		if (c.read_only)
			mtd.flags = 0;
		fixture_calls = 0;
		KTEST_EXPECT_EQ(run_op(&mtd, c.which, c.ofs, c.len), c.result);
		KTEST_EXPECT_EQ(fixture_calls != 0, c.driver_called);
	}
	fixture_init(&mtd, "ktest-mtd", 0);
	mtd.ops.lock = nullptr;
	KTEST_EXPECT_EQ(mtd_lock(&mtd, 0, 1), -EOPNOTSUPP);
	size_t done = 1;
	KTEST_EXPECT_EQ(mtd_write_user_prot_reg(&mtd, 0, 4, &done, fixture_ram[1]), -ENOSPC);
}

KTEST(mtd, reads_report_euclean_at_the_bitflip_threshold_only_with_ecc)
{
	mtd_device mtd;
	fixture_init(&mtd, "ktest-mtd", 0);
	memcpy(fixture_ram[0], "flash", 5);
	mtd.ecc_strength = 4;
	mtd.bitflip_threshold = 3;
	fixture_flips = 3;
	u8 buf[5] = {};
	size_t done = 0;
	KTEST_EXPECT_EQ(mtd_read(&mtd, 0, 5, &done, buf), -EUCLEAN);
	KTEST_EXPECT_EQ(done, 5u);
	KTEST_EXPECT(!memcmp(buf, "flash", 5));
	fixture_flips = 2;
	KTEST_EXPECT_EQ(mtd_read(&mtd, 0, 5, &done, buf), 0);
	mtd.ecc_strength = 0;
	fixture_flips = 3;
	KTEST_EXPECT_EQ(mtd_read(&mtd, 0, 5, &done, buf), 0);
	fixture_flips = 0;
}

namespace {

int erase_callbacks;
u8 erase_state;
void
count_erase(erase_info *instr)
{
	erase_callbacks++;
	erase_state = instr->state;
}

} // namespace

KTEST(mtd, a_zero_length_erase_completes_at_once_and_sets_the_fail_address_unknown)
{
	mtd_device mtd;
	fixture_init(&mtd, "ktest-mtd", 0);
	erase_info instr = {.mtd = &mtd, .addr = 512, .len = 0, .callback = count_erase};
	erase_callbacks = 0;
	KTEST_EXPECT_EQ(mtd_erase(&mtd, &instr), 0);
	KTEST_EXPECT_EQ(erase_callbacks, 1);
	KTEST_EXPECT_EQ(erase_state, MTD_ERASE_DONE);
	KTEST_EXPECT_EQ(instr.fail_address, ~u64(0));
	mtd.flags = 0;
	KTEST_EXPECT_EQ(mtd_erase(&mtd, &instr), -EROFS);
	KTEST_EXPECT_EQ(erase_callbacks, 1);
}

KTEST(mtd, the_default_vector_write_skips_empty_vectors_and_totals_the_rest)
{
	mtd_device mtd;
	fixture_init(&mtd, "ktest-mtd", 0);
	const mtd_vec vecs[] = {{"abcd", 4}, {"zz", 0}, {"efghijkl", 8}};
	fixture_calls = 0;
	size_t done = 0;
	KTEST_EXPECT_EQ(mtd_writev(&mtd, vecs, 3, 100, &done), 0);
	KTEST_EXPECT_EQ(done, 12u);
	KTEST_EXPECT_EQ(fixture_calls, 2);
	KTEST_EXPECT(!memcmp(fixture_ram[0] + 100, "abcdefghijkl", 12));
	mtd.flags = 0;
	KTEST_EXPECT_EQ(mtd_writev(&mtd, vecs, 3, 100, &done), -EROFS);
}

KTEST(mtd, proc_mtd_lists_devices_and_lookups_take_the_lowest_index)
{
	// Registered records must outlive their class devices.
	static mtd_device a, b;
	fixture_init(&a, "ktest-mtd-twin", 0);
	fixture_init(&b, "ktest-mtd-twin", 1);
	b.size = 2048;
	b.erasesize = 0x20000;
	b.writesize = 4;
	KTEST_EXPECT_EQ(mtd_device_add(&a), 0);
	KTEST_EXPECT_EQ(mtd_device_add(&b), 0);
	KTEST_EXPECT(b.index > a.index);
	KTEST_EXPECT_EQ(b.erase_shift, 17u);
	KTEST_EXPECT_EQ(b.erase_mask, 0x1ffffu);
	KTEST_EXPECT_EQ(b.write_shift, 2u);

	static char text[2048];
	proc_mtd_read(text, sizeof text);
	KTEST_EXPECT(!strncmp(text, "dev:    size   erasesize  name\n", 31));
	char lines[96];
	snprintf(lines, sizeof lines,
		 "mtd%d: 00001000 00000400 \"ktest-mtd-twin\"\nmtd%d: 00000800 00020000 "
		 "\"ktest-mtd-twin\"\n",
		 a.index, b.index);
	KTEST_EXPECT(strstr(text, lines));

	mtd_device *got = get_mtd_device_nm("ktest-mtd-twin");
	KTEST_EXPECT(got == &a);
	KTEST_EXPECT(IS_ERR(get_mtd_device_nm("ktest-mtd-none")));
	KTEST_EXPECT(get_mtd_device(&b, a.index) == ERR_PTR(-ENODEV));
	KTEST_EXPECT(get_mtd_device(&b, -1) == &b);
	put_mtd_device(&b);
	KTEST_EXPECT_EQ(mtd_device_remove(&a), -EBUSY);
	put_mtd_device(&a);
	KTEST_EXPECT_EQ(mtd_device_remove(&a), 0);
	KTEST_EXPECT_EQ(mtd_device_remove(&a), -ENODEV);
	KTEST_EXPECT_EQ(mtd_device_remove(&b), 0);
	proc_mtd_read(text, sizeof text);
	KTEST_EXPECT(!strstr(text, "ktest-mtd-twin"));
}

KTEST(mtd, only_the_first_rootfs_becomes_the_root_device)
{
	const u32 saved = root_device_number;
	root_device_number = 0;
	static mtd_device a, b;
	fixture_init(&a, "rootfs", 0);
	fixture_init(&b, "rootfs", 1);
	KTEST_EXPECT_EQ(mtd_device_add(&a), 0);
	KTEST_EXPECT_EQ(mtd_device_add(&b), 0);
	KTEST_EXPECT_EQ(root_device_number, MKDEV(MTD_BLOCK_MAJOR, u32(a.index)));
	KTEST_EXPECT_EQ(mtd_device_remove(&b), 0);
	KTEST_EXPECT_EQ(mtd_device_remove(&a), 0);
	root_device_number = saved;
}

KTEST(mtd, registration_picks_the_backing_device_by_kind_and_reuses_freed_indexes)
{
	static const struct {
		u8 type;
		const char *bdi;
		unsigned capabilities;
	} cases[] = {
		{MTD_RAM, "mtd-rwmap", 0x7c},
		{MTD_ROM, "mtd-romap", 0x5c},
		{MTD_NORFLASH, "mtd-unmap", 0x04},
		{MTD_ABSENT, "mtd-unmap", 0x04},
	};
	for (const auto &c : cases) {
		static mtd_device mtd;
		fixture_init(&mtd, "ktest-mtd-bdi", 0);
		mtd.type = c.type;
		KTEST_EXPECT_EQ(mtd_device_add(&mtd), 0);
		KTEST_EXPECT(mtd.backing_device != nullptr);
		if (mtd.backing_device) {
			KTEST_EXPECT_STREQ(mtd.backing_device->name, c.bdi);
			KTEST_EXPECT_EQ(mtd.backing_device->capabilities, c.capabilities);
		}
		KTEST_EXPECT_EQ(mtd_device_remove(&mtd), 0);
	}
	// A driver's own choice stays; a freed index is the next one handed out.
	static backing_dev_info own;
	static mtd_device a, b;
	fixture_init(&a, "ktest-mtd-a", 0);
	fixture_init(&b, "ktest-mtd-b", 1);
	a.backing_device = &own;
	KTEST_EXPECT_EQ(mtd_device_add(&a), 0);
	KTEST_EXPECT(a.backing_device == &own);
	const int freed = a.index;
	KTEST_EXPECT_EQ(mtd_device_remove(&a), 0);
	KTEST_EXPECT_EQ(mtd_device_add(&b), 0);
	KTEST_EXPECT_EQ(b.index, freed);
	KTEST_EXPECT(get_mtd_device(nullptr, freed) == &b);
	put_mtd_device(&b);
	KTEST_EXPECT_EQ(mtd_device_remove(&b), 0);
}

KTEST(mtd, class_devices_show_the_record_and_take_a_bitflip_threshold)
{
	static mtd_device mtd;
	fixture_init(&mtd, "ktest-mtd-sysfs", 0);
	mtd.type = MTD_NORFLASH;
	mtd.flags = 0xc00;
	mtd.writesize = 8;
	mtd.subpage_shift = 2;
	KTEST_EXPECT_EQ(mtd_device_add(&mtd), 0);
	char dir[16], ro[16];
	snprintf(dir, sizeof dir, "mtd%d", mtd.index);
	snprintf(ro, sizeof ro, "mtd%dro", mtd.index);
	sysfs_view sys;
	static const struct {
		const char *attr;
		const char *text;
	} cases[] = {
		{"type", "nor\n"}, {"flags", "0xc00\n"}, {"size", "4096\n"},
		{"erasesize", "1024\n"}, {"writesize", "8\n"}, {"subpagesize", "2\n"},
		{"name", "ktest-mtd-sysfs\n"}, {"bitflip_threshold", "0\n"},
	};
	for (const auto &c : cases)
		KTEST_EXPECT(!strcmp(sys.read(dir, c.attr), c.text));
	char name[64];
	snprintf(name, sizeof name, "class/mtd/%s/bitflip_threshold", dir);
	char value[] = "0x10\n";
	KTEST_EXPECT_EQ(sys.transfer(name, value, 5, true), 5);
	KTEST_EXPECT_EQ(mtd.bitflip_threshold, 16u);
	char bad[] = "ten";
	KTEST_EXPECT(sys.transfer(name, bad, 3, true) < 0);
	char numbers[2][16];
	snprintf(numbers[0], sizeof numbers[0], "90:%d\n", 2 * mtd.index);
	snprintf(numbers[1], sizeof numbers[1], "90:%d\n", 2 * mtd.index + 1);
	KTEST_EXPECT(!strcmp(sys.read(dir, "dev"), numbers[0]));
	KTEST_EXPECT(!strcmp(sys.read(ro, "dev"), numbers[1]));
	KTEST_EXPECT_EQ(mtd_device_remove(&mtd), 0);
	KTEST_EXPECT(!strcmp(sys.read(dir, "name"), ""));
	KTEST_EXPECT(!strcmp(sys.read(ro, "dev"), ""));
}

namespace {

int user_adds, user_removes;
void
count_add(mtd_device *)
{
	user_adds++;
}
void
count_remove(mtd_device *)
{
	user_removes++;
}

} // namespace

KTEST(mtd, users_hear_of_devices_present_added_and_removed)
{
	static mtd_device a, b;
	fixture_init(&a, "ktest-mtd-user-a", 0);
	fixture_init(&b, "ktest-mtd-user-b", 1);
	KTEST_EXPECT_EQ(mtd_device_add(&a), 0);
	mtd_user user = {.add = count_add, .remove = count_remove};
	user_adds = user_removes = 0;
	register_mtd_user(&user);
	KTEST_EXPECT(user_adds >= 1);
	const int present = user_adds;
	KTEST_EXPECT_EQ(mtd_device_add(&b), 0);
	KTEST_EXPECT_EQ(user_adds, present + 1);
	KTEST_EXPECT_EQ(mtd_device_remove(&b), 0);
	KTEST_EXPECT_EQ(user_removes, 1);
	KTEST_EXPECT_EQ(unregister_mtd_user(&user), 0);
	KTEST_EXPECT_EQ(user_removes, present + 1);
	KTEST_EXPECT_EQ(mtd_device_remove(&a), 0);
	KTEST_EXPECT_EQ(user_removes, present + 1);
}

KTEST(mtd, kmalloc_up_to_caps_at_4_mib_and_halves_in_write_units)
{
	mtd_device mtd;
	fixture_init(&mtd, "ktest-mtd", 0);
	// A freed buffer of a class this large stays behind as an empty slab until the periodic
	// reaper gets to it, seconds later: half the board's memory, which the cases after this
	// one need. The case gives it back at once and checks that it did: the slab pages drop
	// by the buffer's own (other caches may grow meanwhile, by a page or so).
	size_t size = 10 * 1024 * 1024;
	void *buf = mtd_kmalloc_up_to(&mtd, &size);
	KTEST_EXPECT(buf);
	KTEST_EXPECT(size <= 4194304 && size >= 4096);
	KTEST_EXPECT_EQ(size & (size - 1), 0u);
	const long held = global_page_state(NR_SLAB_UNRECLAIMABLE);
	kfree(buf);
	KTEST_EXPECT_EQ(kmem_cache_shrink(kmalloc_size_class(size, __GFP_NOWARN)), 0);
	KTEST_EXPECT(global_page_state(NR_SLAB_UNRECLAIMABLE) <= held - long(size / PAGE_SIZE) + 2);
	mtd.writesize = 3000;
	size = 9000;
	buf = mtd_kmalloc_up_to(&mtd, &size);
	KTEST_EXPECT(buf);
	KTEST_EXPECT(size == 9000 || size == 6000 || size == 3000);
	kfree(buf);
}

KTEST(map, copy_from_reads_the_cached_view_while_read_uses_the_window)
{
	static u32 window[4] = {0x11223344, 0x55667788};
	static u32 cached[4] = {0xa1a2a3a4};
	flash_map map = {.name = "ktest-map", .size = 16, .virt_addr = window,
			 .cached_addr = cached, .bank_width = 4};
	simple_map_init(&map);
	KTEST_EXPECT_EQ(map.read(&map, 4), 0x55667788u);
	u32 copy = 0;
	map.copy_from(&map, &copy, 0, 4);
	KTEST_EXPECT_EQ(copy, 0xa1a2a3a4u);
	map.write(&map, 0xdeadbeef, 8);
	KTEST_EXPECT_EQ(window[2], 0xdeadbeefu);
	map.bank_width = 2;
	simple_map_init(&map);
	KTEST_EXPECT_EQ(map.read(&map, 2), 0x1122u);
	map.copy_to(&map, 12, "ab", 2);
	KTEST_EXPECT(!memcmp(reinterpret_cast<u8 *>(window) + 12, "ab", 2));
}

} // namespace kernel
