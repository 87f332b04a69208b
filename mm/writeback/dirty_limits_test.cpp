// The dirty thresholds from the vm.dirty_* settings (ratios, bytes, the background rule),
// the settings' sysctl entries as /proc/sys writes them, and the per-device share bounds.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/div64.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Puts the four threshold settings back at the end of a case.
struct dirty_settings_saved {
	int ratio = vm_dirty_ratio;
	unsigned long bytes = vm_dirty_bytes;
	int bg_ratio = dirty_background_ratio;
	unsigned long bg_bytes = dirty_background_bytes;
	int writeback = dirty_writeback_interval;

	~dirty_settings_saved()
	{
		vm_dirty_ratio = ratio;
		vm_dirty_bytes = bytes;
		dirty_background_ratio = bg_ratio;
		dirty_background_bytes = bg_bytes;
		dirty_writeback_interval = writeback;
		dirty_ratelimit_recompute();
	}
};

const sysctl_table *
vm_entry(const char *name)
{
	for (const sysctl_table *t = sysctl_base_table; t->procname; t++) {
		if (strcmp(t->procname, "vm"))
			continue;
		for (const sysctl_table *e = t->child; e && e->procname; e++)
			if (!strcmp(e->procname, name))
				return e;
	}
	return nullptr;
}

int
vm_write(const char *name, const char *text)
{
	const sysctl_table *e = vm_entry(name);
	if (!e)
		return -ENOENT;
	size_t len = strlen(text);
	s64 pos = 0;
	return e->handler(e, 1, user_ptr<void>(reinterpret_cast<uintptr_t>(text)), &len, &pos);
}

} // namespace

KTEST(dirty_limits, thresholds_follow_ratios_bytes_and_the_background_rule)
{
	dirty_settings_saved saved;
	static const struct {
		int ratio;
		unsigned long bytes;
		int bg_ratio;
		unsigned long bg_bytes;
		// Expected in pages; -1 stands for the ratio of dirtyable memory.
		long dirty;
		long background;
	} cases[] = {
		{20, 0, 10, 0, -1, -1},
		{20, 0, 30, 0, -1, -2},		// background at or above dirty: half of dirty
		{20, 8193, 0, 4096, 3, 1},	// bytes round up to pages and win over ratios
		{0, 40960, 50, 0, 10, 5},	// 50 % of memory is above 10 pages: halved
		{0, 0, 10, 0, 0, 0},		// ratio 0: nothing may be dirty
	};
	for (const auto &c : cases) {
		vm_dirty_ratio = c.ratio;
		vm_dirty_bytes = c.bytes;
		dirty_background_ratio = c.bg_ratio;
		dirty_background_bytes = c.bg_bytes;
		unsigned long background = 0, dirty = 0;
		const unsigned long available = dirtyable_memory_global();
		dirty_thresholds_compute(&background, &dirty);
		const unsigned long want_dirty =
			c.dirty == -1 ? static_cast<unsigned long>(div_u64(u64(unsigned(c.ratio)) * available, 100))
				      : static_cast<unsigned long>(c.dirty);
		unsigned long want_bg =
			c.background == -1
				? static_cast<unsigned long>(div_u64(u64(unsigned(c.bg_ratio)) * available, 100))
				: static_cast<unsigned long>(c.background);
		if (c.background == -2)
			want_bg = want_dirty / 2;
		KTEST_EXPECT_EQ(dirty, want_dirty);
		KTEST_EXPECT_EQ(background, want_bg);
	}
	KTEST_EXPECT(dirtyable_memory_global() > 0);
}

KTEST(dirty_limits, sysctl_writes_check_bounds_and_clear_the_other_form)
{
	dirty_settings_saved saved;
	// Bytes below two pages are refused and change nothing.
	vm_dirty_ratio = 20;
	vm_dirty_bytes = 0;
	KTEST_EXPECT_EQ(vm_write("dirty_bytes", "4096"), -EINVAL);
	KTEST_EXPECT_EQ(vm_dirty_bytes, 0ul);
	KTEST_EXPECT_EQ(vm_dirty_ratio, 20);
	// A byte setting clears the ratio and the ratio clears the bytes.
	KTEST_EXPECT_EQ(vm_write("dirty_bytes", "1048576"), 0);
	KTEST_EXPECT_EQ(vm_dirty_bytes, 1048576ul);
	KTEST_EXPECT_EQ(vm_dirty_ratio, 0);
	unsigned long background, dirty;
	dirty_thresholds_compute(&background, &dirty);
	KTEST_EXPECT_EQ(dirty, 256ul);
	KTEST_EXPECT_EQ(dirty_check_pages, 16ul);	// 256 / 32 is below the floor
	KTEST_EXPECT_EQ(vm_write("dirty_ratio", "30"), 0);
	KTEST_EXPECT_EQ(vm_dirty_bytes, 0ul);
	KTEST_EXPECT_EQ(vm_dirty_ratio, 30);
	KTEST_EXPECT_EQ(vm_write("dirty_ratio", "101"), -EINVAL);
	KTEST_EXPECT_EQ(vm_dirty_ratio, 30);
	// The background pair behaves alike.
	KTEST_EXPECT_EQ(vm_write("dirty_background_bytes", "65536"), 0);
	KTEST_EXPECT_EQ(dirty_background_ratio, 0);
	KTEST_EXPECT_EQ(vm_write("dirty_background_ratio", "5"), 0);
	KTEST_EXPECT_EQ(dirty_background_bytes, 0ul);
	// The writeback interval takes any integer but reports a text it cannot parse.
	KTEST_EXPECT_EQ(vm_write("dirty_writeback_centisecs", "250"), 0);
	KTEST_EXPECT_EQ(dirty_writeback_interval, 250);
	KTEST_EXPECT(vm_write("dirty_writeback_centisecs", "x") < 0);
	KTEST_EXPECT_EQ(dirty_writeback_interval, 250);
}

KTEST(dirty_limits, device_share_bounds_and_ratios)
{
	backing_dev_info a = {}, b = {};
	KTEST_EXPECT_EQ(bdi_init(&a), 0);
	KTEST_EXPECT_EQ(bdi_init(&b), 0);
	// Minimums of all devices must stay below 100 in sum.
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&a, 60), 0);
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&b, 60), -EINVAL);
	KTEST_EXPECT_EQ(b.min_ratio, 0u);
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&b, 39), 0);
	// The maximum may not fall below the minimum nor exceed 100.
	KTEST_EXPECT_EQ(bdi_set_max_ratio(&a, 50), -EINVAL);
	KTEST_EXPECT_EQ(bdi_set_max_ratio(&a, 101), -EINVAL);
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&a, 0), 0);
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&b, 0), 0);
	// A minimum share is had even without writeouts; a maximum of 0 gets nothing.
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&a, 10), 0);
	KTEST_EXPECT(bdi_dirty_share(&a, 1000) >= 100);
	KTEST_EXPECT_EQ(bdi_min_ratio_set(&a, 0), 0);
	KTEST_EXPECT_EQ(bdi_set_max_ratio(&a, 0), 0);
	KTEST_EXPECT_EQ(a.max_share_frac, 0u);
	for (int i = 0; i < 50; i++)
		bdi_writeout_inc(&a);
	KTEST_EXPECT_EQ(bdi_dirty_share(&a, 1000), 0ul);
	KTEST_EXPECT_EQ(bdi_set_max_ratio(&a, 100), 0);
	KTEST_EXPECT_EQ(a.max_share_frac, 1024u);
}

} // namespace kernel
