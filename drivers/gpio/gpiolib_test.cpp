// The GPIO core from a driver's side, on an in-memory fixture chip and on the board's two
// banks: number ranges and overlaps, exclusive claims and what a release clears, the
// open-drain/open-source and interrupt rules, all-or-nothing arrays, the empty consumer
// maps, managed claims, the debugfs dump and the bank registers.
#include <asm/bitops.h>
#include <asm/mm/io.h>
#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/devres.h>
#include <kernel/device/gpio.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// A chip whose lines are bits of two words; it logs the offsets it frees.
struct fake_chip {
	gpiochip chip;
	u32 outputs = 0;	// direction: bit set for an output
	u32 levels = 0;		// driven levels of outputs, applied levels of inputs
	int refuse_request = -1;	// an offset whose request fails
	int freed[8] = {};
	int free_count = 0;

	fake_chip(int base, u16 ngpio, bool with_input = true)
	{
		memset(&chip, 0, sizeof chip);
		chip.label = "fake";
		chip.base = base;
		chip.ngpio = ngpio;
		chip.request = request;
		chip.free = free;
		chip.direction_input = with_input ? direction_input : nullptr;
		chip.direction_output = direction_output;
		chip.get = get;
		chip.set = set;
	}

	static fake_chip *of(gpiochip *c) { return reinterpret_cast<fake_chip *>(c); }
	static int request(gpiochip *c, unsigned n)
	{
		return int(n) == of(c)->refuse_request ? -ENXIO : 0;
	}
	static void free(gpiochip *c, unsigned n)
	{
		fake_chip *f = of(c);
		if (f->free_count < 8)
			f->freed[f->free_count++] = int(n);
	}
	static int direction_input(gpiochip *c, unsigned n)
	{
		of(c)->outputs &= ~(1u << n);
		return 0;
	}
	static int direction_output(gpiochip *c, unsigned n, int value)
	{
		of(c)->outputs |= 1u << n;
		set(c, n, value);
		return 0;
	}
	static int get(gpiochip *c, unsigned n) { return int(of(c)->levels & (1u << n)); }
	static void set(gpiochip *c, unsigned n, int value)
	{
		fake_chip *f = of(c);
		f->levels = value ? f->levels | (1u << n) : f->levels & ~(1u << n);
	}

	bool output(unsigned n) const { return outputs & (1u << n); }
	bool level(unsigned n) const { return levels & (1u << n); }
};

bool
requested(unsigned gpio)
{
	return gpio_to_desc(int(gpio))->flags & (1ul << gpio_line_bit::requested);
}

u32
bank_register(uintptr_t address)
{
	return ioread32(reinterpret_cast<volatile void *>(address));
}

} // namespace

KTEST(gpio_core, numbers_map_to_records_and_the_board_covers_0_to_11)
{
	KTEST_EXPECT_EQ(desc_to_gpio(gpio_to_desc(511)), 511);
	KTEST_EXPECT_EQ(desc_to_gpio(gpio_to_desc(0)), 0);
	KTEST_EXPECT_STREQ(gpio_to_desc(5)->chip->label, "adm8668-cpu-gpio");
	KTEST_EXPECT_STREQ(gpio_to_desc(6)->chip->label, "adm8668-wlan-gpio");
	KTEST_EXPECT_EQ(gpio_to_desc(6)->chip->base, 6);
	KTEST_EXPECT(!gpio_to_desc(12)->chip);
	KTEST_EXPECT(!gpiod_to_chip(nullptr));
	KTEST_EXPECT_EQ(gpiod_to_irq(gpio_to_desc(3)), -ENXIO);	// the banks give no interrupts
}

KTEST(gpio_core, chips_take_free_ranges_and_refuse_overlaps)
{
	const struct {
		int result;
		int final_base;
	} cases[] = {
		{0, 504},	// from the top
		{0, 496},	// just below
		{-EBUSY, 10},	// over the WLAN bank
		{0, 12},
		{-EBUSY, 14},	// over the chip before its place
		{-EBUSY, 500},	// over 496-503, found at the place before 504
		{-EBUSY, 508},	// over the last chip, at the end of the list
		{-EINVAL, 510},	// beyond 511
		{-EINVAL, 0},	// no lines at all
		{-EINVAL, 512},
		{-ENOSPC, -1},
	};
	fake_chip chips[] = {fake_chip(-1, 8), fake_chip(-1, 8), fake_chip(10, 4),
			     fake_chip(12, 4), fake_chip(14, 1), fake_chip(500, 1),
			     fake_chip(508, 4), fake_chip(510, 4), fake_chip(0, 0),
			     fake_chip(512, 1), fake_chip(-1, 500)};
	bool added[11] = {};
	for (int i = 0; i < 11; i++) {
		const int result = gpiochip_add(&chips[i].chip);
		added[i] = !result;
		if (result != cases[i].result || chips[i].chip.base != cases[i].final_base)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case %d: %d at base %d", i, result,
				   chips[i].chip.base);
	}
	// A refused chip left the lines it asked for as they were.
	KTEST_EXPECT_STREQ(gpio_to_desc(10)->chip->label, "adm8668-wlan-gpio");
	KTEST_EXPECT(gpio_to_desc(509)->chip == &chips[0].chip);
	for (int i = 0; i < 11; i++)
		if (added[i])
			gpiochip_remove(&chips[i].chip);
	KTEST_EXPECT(!gpio_to_desc(504)->chip && !gpio_to_desc(12)->chip);
}

KTEST(gpio_core, claims_are_exclusive_and_a_release_clears_the_claim)
{
	fake_chip f(100, 4);
	f.refuse_request = 3;
	KTEST_EXPECT_EQ(gpiochip_add(&f.chip), 0);
	gpio_line *d = gpio_to_desc(100);
	KTEST_EXPECT_EQ(gpiod_request(d, "first"), 0);
	KTEST_EXPECT_EQ(gpiod_request(d, "second"), -EBUSY);
	KTEST_EXPECT_STREQ(gpiochip_is_requested(&f.chip, 0), "first");
	KTEST_EXPECT_EQ(gpio_request(101, nullptr), 0);
	KTEST_EXPECT_STREQ(gpiochip_is_requested(&f.chip, 1), "?");
	KTEST_EXPECT(!gpiochip_is_requested(&f.chip, 2));
	KTEST_EXPECT(!gpiochip_is_requested(&f.chip, 4));
	// The chip's refusal undoes the claim; a number without a chip is for later.
	KTEST_EXPECT_EQ(gpio_request(103, "x"), -ENXIO);
	KTEST_EXPECT(!requested(103) && !gpio_to_desc(103)->label);
	KTEST_EXPECT_EQ(gpio_request(300, "x"), -EPROBE_DEFER);
	KTEST_EXPECT_EQ(gpiod_request(nullptr, "x"), -EINVAL);

	// A release clears the claim and the line's modes, but not its direction.
	KTEST_EXPECT_EQ(gpiod_direction_output(d, 1), 0);
	__mips_set_bit(gpio_line_bit::active_low, &d->flags);
	__mips_set_bit(gpio_line_bit::open_drain, &d->flags);
	gpiod_put(d);
	KTEST_EXPECT(!requested(100) && !d->label);
	KTEST_EXPECT_EQ(d->flags, 1ul << gpio_line_bit::is_output);
	KTEST_EXPECT_EQ(f.free_count, 1);
	gpio_free(101);
	gpio_free(101);	// a second release does nothing
	KTEST_EXPECT_EQ(f.free_count, 2);

	// The chip's own claims: by offset, bounded by its size.
	gpio_line *own = gpiochip_request_own_desc(&f.chip, 2, "own");
	KTEST_EXPECT(own == gpio_to_desc(102));
	KTEST_EXPECT_EQ(PTR_ERR(gpiochip_request_own_desc(&f.chip, 4, "own")), long(-EINVAL));
	gpiochip_free_own_desc(own);
	KTEST_EXPECT(!requested(102));
	gpiochip_remove(&f.chip);
}

KTEST(gpio_core, open_drain_open_source_active_low_and_interrupt_rules)
{
	fake_chip f(100, 4);
	KTEST_EXPECT_EQ(gpiochip_add(&f.chip), 0);
	KTEST_EXPECT_EQ(gpio_request_one(100, GPIOF_ACTIVE_LOW | GPIOF_OPEN_DRAIN, "od"), 0);
	gpio_line *od = gpio_to_desc(100);
	// Logical 1 on an active-low open-drain line drives 0; logical 0 lets the line go.
	gpiod_set_value(od, 1);
	KTEST_EXPECT(f.output(0) && !f.level(0));
	gpiod_set_value(od, 0);
	KTEST_EXPECT(!f.output(0));
	KTEST_EXPECT(!(od->flags & (1ul << gpio_line_bit::is_output)));

	KTEST_EXPECT_EQ(gpio_request_one(101, GPIOF_OPEN_SOURCE | GPIOF_OUT_INIT_HIGH, "os"), 0);
	gpio_line *os = gpio_to_desc(101);
	KTEST_EXPECT(f.output(1) && f.level(1));
	gpiod_set_raw_value(os, 0);
	KTEST_EXPECT(!f.output(1));

	// Active-low inverts the logical calls only.
	KTEST_EXPECT_EQ(gpio_request_one(102, GPIOF_ACTIVE_LOW, "al"), 0);
	gpio_line *al = gpio_to_desc(102);
	KTEST_EXPECT(f.output(2) && !f.level(2));
	KTEST_EXPECT_EQ(gpiod_get_raw_value(al), 0);
	KTEST_EXPECT_EQ(gpiod_get_value(al), 1);
	KTEST_EXPECT_EQ(gpiod_direction_output(al, 0), 0);
	KTEST_EXPECT(f.level(2));

	// A line flagged for an interrupt may not become an output, nor an output be flagged.
	KTEST_EXPECT_EQ(gpio_lock_as_irq(&f.chip, 2), -EIO);
	KTEST_EXPECT_EQ(gpio_lock_as_irq(&f.chip, 4), -EINVAL);
	KTEST_EXPECT_EQ(gpiod_direction_input(al), 0);
	KTEST_EXPECT_EQ(gpio_lock_as_irq(&f.chip, 2), 0);
	KTEST_EXPECT_EQ(gpiod_direction_output(al, 1), -EIO);
	KTEST_EXPECT(!f.output(2));
	gpio_unlock_as_irq(&f.chip, 2);
	KTEST_EXPECT_EQ(gpiod_direction_output(al, 1), 0);
	KTEST_EXPECT_EQ(gpiod_set_debounce(al, 10), -524);
	KTEST_EXPECT_EQ(gpiod_get_direction(al), -EINVAL);	// no get_direction
	gpio_free(100);
	gpio_free(101);
	gpio_free(102);
	gpiochip_remove(&f.chip);

	// A chip that cannot make inputs starts with outputs and refuses the input call.
	fake_chip out_only(100, 2, false);
	KTEST_EXPECT_EQ(gpiochip_add(&out_only.chip), 0);
	KTEST_EXPECT_EQ(gpio_to_desc(101)->flags, 1ul << gpio_line_bit::is_output);
	KTEST_EXPECT_EQ(gpio_request(101, "o"), 0);
	KTEST_EXPECT_EQ(gpiod_direction_input(gpio_to_desc(101)), -EIO);
	gpio_free(101);
	gpiochip_remove(&out_only.chip);
}

KTEST(gpio_core, a_failed_array_frees_what_it_claimed_last_first)
{
	fake_chip f(100, 4);
	KTEST_EXPECT_EQ(gpiochip_add(&f.chip), 0);
	KTEST_EXPECT_EQ(gpio_request(102, "taken"), 0);
	const gpio_request_item items[] = {
		{100, GPIOF_IN, "a"}, {101, GPIOF_OUT_INIT_HIGH, "b"}, {102, GPIOF_IN, "c"}};
	KTEST_EXPECT_EQ(gpio_request_array(items, 3), -EBUSY);
	KTEST_EXPECT(!requested(100) && !requested(101) && requested(102));
	KTEST_EXPECT_EQ(f.free_count, 2);
	KTEST_EXPECT_EQ(f.freed[0], 1);
	KTEST_EXPECT_EQ(f.freed[1], 0);
	gpio_free(102);
	KTEST_EXPECT_EQ(gpio_request_array(items, 3), 0);
	gpio_free_array(items, 3);
	KTEST_EXPECT(!requested(100) && !requested(101) && !requested(102));
	gpiochip_remove(&f.chip);
}

KTEST(gpio_core, lookups_by_function_find_no_map)
{
	KTEST_EXPECT_EQ(PTR_ERR(__gpiod_get(nullptr, "reset", GPIOD_OUT_LOW)), long(-ENOENT));
	KTEST_EXPECT(!__gpiod_get_optional(nullptr, "reset", GPIOD_IN));
	KTEST_EXPECT(!__gpiod_get_index_optional(nullptr, "reset", 2, GPIOD_ASIS));
}

KTEST(gpio_core, managed_claims_go_with_the_device_newest_first)
{
	fake_chip f(100, 4);
	KTEST_EXPECT_EQ(gpiochip_add(&f.chip), 0);
	device dev;
	memset(&dev, 0, sizeof dev);
	device_initialize(&dev);
	dev.release = [](device *) {};
	(void)dev_set_name(&dev, "gpio-managed");
	KTEST_EXPECT_EQ(devm_gpio_request(&dev, 100, "m0"), 0);
	KTEST_EXPECT_EQ(devm_gpio_request_one(&dev, 102, GPIOF_OUT_INIT_HIGH, "m2"), 0);
	KTEST_EXPECT_EQ(devm_gpio_request(&dev, 102, "again"), -EBUSY);	// no record left
	KTEST_EXPECT(f.output(2) && f.level(2));
	KTEST_EXPECT(!__devm_gpiod_get_optional(&dev, "enable", GPIOD_IN));
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 2);
	KTEST_EXPECT(!requested(100) && !requested(102));
	KTEST_EXPECT_EQ(f.free_count, 2);
	KTEST_EXPECT_EQ(f.freed[0], 2);
	KTEST_EXPECT_EQ(f.freed[1], 0);
	put_device(&dev);
	gpiochip_remove(&f.chip);
}

KTEST(gpio_core, the_debugfs_dump_shows_each_chip_and_its_requested_lines)
{
	KTEST_EXPECT_EQ(gpio_request(3, "ktest"), 0);
	KTEST_EXPECT_EQ(gpio_request_one(8, GPIOF_OUT_INIT_HIGH, "ktest-out"), 0);
	fs_type *type = get_fs_type("debugfs");
	vfsmount *m = type ? vfs_kern_mount(type, 0, "debugfs", nullptr)
			   : ERR_PTR<vfsmount>(-ENODEV);
	KTEST_EXPECT(!IS_ERR(m));
	if (!IS_ERR(m)) {
		inode *dir = m->root->inode;
		mutex_lock(&dir->i_mutex);
		dentry *d = lookup_one_len("gpio", 4, m->root);
		mutex_unlock(&dir->i_mutex);
		KTEST_EXPECT(!IS_ERR(d) && d->inode);
		if (!IS_ERR(d) && d->inode) {
			KTEST_EXPECT_EQ(d->inode->i_mode, u16(S_IFREG | 0444));
			const path p = {m, d};
			file *f = dentry_open(&p, O_RDONLY, nullptr);
			static char text[512];
			s64 pos = 0;
			ssize_t n = IS_ERR(f) ? PTR_ERR(f)
					      : vfs_read(f, user_ptr<char>(uintptr_t(text)),
							 sizeof text - 1, &pos);
			text[n > 0 ? n : 0] = '\0';
			KTEST_EXPECT_STREQ(text,
				"GPIOs 0-5, adm8668-cpu-gpio:\n"
				" gpio-3   (ktest               ) in  hi    \n"
				"\n"
				"GPIOs 6-11, adm8668-wlan-gpio:\n"
				" gpio-8   (ktest-out           ) out hi    \n");
			if (!IS_ERR(f))
				fput(f);
			fput_deferred_flush();
		}
		if (!IS_ERR(d))
			dput(d);
		mntput(m);
	}
	if (type)
		put_filesystem(type);
	(void)gpiod_direction_input(gpio_to_desc(8));
	gpio_free(3);
	gpio_free(8);
}

namespace {

// The whole text of the debugfs file "gpio", read through a kernel-internal mount.
const char *
gpio_dump_text()
{
	static char text[1024];
	text[0] = '\0';
	fs_type *type = get_fs_type("debugfs");
	if (!type)
		return text;
	vfsmount *m = vfs_kern_mount(type, 0, "debugfs", nullptr);
	put_filesystem(type);
	if (IS_ERR(m))
		return text;
	inode *dir = m->root->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = lookup_one_len("gpio", 4, m->root);
	mutex_unlock(&dir->i_mutex);
	if (!IS_ERR(d) && d->inode) {
		const path p = {m, d};
		file *f = dentry_open(&p, O_RDONLY, nullptr);
		if (!IS_ERR(f)) {
			s64 pos = 0;
			size_t at = 0;
			ssize_t n;
			while (at < sizeof text - 1 &&
			       (n = vfs_read(f, user_ptr<char>(uintptr_t(text + at)),
					     sizeof text - 1 - at, &pos)) > 0)
				at += size_t(n);
			text[at] = '\0';
			fput(f);
			fput_deferred_flush();
		}
	}
	if (!IS_ERR(d))
		dput(d);
	mntput(m);
	return text;
}

void
custom_dump(seq_file *m, gpiochip *)
{
	seq_puts(m, " custom dump\n");
}

} // namespace

// A chip's head names its device (bus or "no-bus"), its label and whether it sleeps; a
// line's level is "?" without get, "IRQ" marks an interrupt source, and a dump callback
// replaces the line listing.
KTEST(gpio_core, the_debugfs_dump_formats_devices_sleepers_and_callbacks)
{
	device dev;
	memset(&dev, 0, sizeof dev);
	device_initialize(&dev);
	dev.release = [](device *) {};
	(void)dev_set_name(&dev, "gpio-dev");
	fake_chip sleeper(100, 4), no_get(200, 2), custom(300, 1);
	sleeper.chip.cansleep = true;
	no_get.chip.label = nullptr;
	no_get.chip.get = nullptr;
	custom.chip.label = "custom";
	custom.chip.dbg_show = custom_dump;
	KTEST_EXPECT_EQ(gpiochip_add(&sleeper.chip), 0);
	KTEST_EXPECT_EQ(gpiochip_add(&no_get.chip), 0);
	KTEST_EXPECT_EQ(gpiochip_add(&custom.chip), 0);
	// Set only after registration: the device is not in sysfs to parent the chip's node.
	sleeper.chip.dev = &dev;
	KTEST_EXPECT_EQ(gpio_request(100, "irq-line"), 0);
	KTEST_EXPECT_EQ(gpio_lock_as_irq(&sleeper.chip, 0), 0);
	KTEST_EXPECT_EQ(gpio_request_one(101, GPIOF_OUT_INIT_HIGH, "out-line"), 0);
	KTEST_EXPECT_EQ(gpio_request(201, nullptr), 0);
	KTEST_EXPECT_EQ(gpio_request(300, "hidden"), 0);

	KTEST_EXPECT_STREQ(gpio_dump_text(),
		"GPIOs 0-5, adm8668-cpu-gpio:\n"
		"\n"
		"GPIOs 6-11, adm8668-wlan-gpio:\n"
		"\n"
		"GPIOs 100-103, no-bus/gpio-dev, fake, can sleep:\n"
		" gpio-100 (irq-line            ) in  lo IRQ\n"
		" gpio-101 (out-line            ) out hi    \n"
		"\n"
		"GPIOs 200-201:\n"
		" gpio-201 (?                   ) in  ?      \n"
		"\n"
		"GPIOs 300-300, custom:\n"
		" custom dump\n");

	gpio_unlock_as_irq(&sleeper.chip, 0);
	gpio_free(100);
	gpio_free(101);
	gpio_free(201);
	gpio_free(300);
	sleeper.chip.dev = nullptr;
	gpiochip_remove(&custom.chip);
	gpiochip_remove(&no_get.chip);
	gpiochip_remove(&sleeper.chip);
	put_device(&dev);
}

KTEST(gpio_board, lines_reach_the_bank_registers)
{
	constexpr uintptr_t cpu_bank = 0xb1400020, wlan_bank = 0xb180005c;
	KTEST_EXPECT_EQ(gpio_request(8, "ktest"), 0);
	gpio_line *d = gpio_to_desc(8);
	// Line 2 of the WLAN bank: output enable bit 14, level bit 8, input bit 2.
	KTEST_EXPECT_EQ(gpiod_direction_output_raw(d, 1), 0);
	u32 v = bank_register(wlan_bank);
	KTEST_EXPECT((v & (1u << 14)) && (v & (1u << 8)));
	KTEST_EXPECT_EQ(gpiod_get_raw_value(d), 1);
	gpiod_set_raw_value(d, 0);
	KTEST_EXPECT(!(bank_register(wlan_bank) & (1u << 8)));
	KTEST_EXPECT_EQ(gpiod_get_raw_value(d), 0);
	// As an input the line reads the board's pull-up.
	KTEST_EXPECT_EQ(gpiod_direction_input(d), 0);
	v = bank_register(wlan_bank);
	KTEST_EXPECT(!(v & (1u << 14)) && !(v & (1u << 8)));
	KTEST_EXPECT_EQ(gpiod_get_raw_value(d), 1);
	gpio_free(8);

	KTEST_EXPECT_EQ(gpio_request_one(3, GPIOF_OUT_INIT_HIGH, "ktest"), 0);
	v = bank_register(cpu_bank);
	KTEST_EXPECT((v & (1u << 15)) && (v & (1u << 9)));
	KTEST_EXPECT_EQ(gpiod_direction_input(gpio_to_desc(3)), 0);
	KTEST_EXPECT(!(bank_register(cpu_bank) & (1u << 15)));
	gpio_free(3);
}

} // namespace kernel
