// The resource tree on private roots: claims and their conflicts, insertion with adoption,
// adjusting, allocation with alignment, busy regions nesting in windows and waiting on
// multiplexed regions, device-managed claims, the split reservation, releasing children,
// and the text lines of /proc/iomem and /proc/ioports.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/ioport.h>
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/kthread.h>
#include <kernel/time/timer.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "resource_internal.h"

namespace kernel {

namespace {

resource
node(u32 start, u32 end, const char *name = "n", unsigned long flags = IORESOURCE_MEM)
{
	return {start, end, name, flags, nullptr, nullptr, nullptr};
}

// The children of parent as "start-end" words, for comparing whole levels at once.
const char *
children_text(const resource *parent)
{
	static char text[128];
	size_t len = 0;
	text[0] = 0;
	for (const resource *c = parent->child; c && len < sizeof text - 24; c = c->sibling)
		len += snprintf(text + len, sizeof text - len, "%s%x-%x", len ? " " : "", c->start,
				c->end);
	return text;
}

// One line of the proc files for v, as resource_seq_show prints it.
const char *
proc_line(resource *root, resource *v)
{
	static char buf[128];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	m.private_data = root;
	(void)resource_seq_show(&m, v);
	buf[m.count] = 0;
	return buf;
}

} // namespace

KTEST(resource, claims_conflict_on_overlap_and_outside_the_parent)
{
	resource root = node(0, 0xfff, "root");
	resource a = node(0x100, 0x1ff), b = node(0x200, 0x2ff);
	KTEST_EXPECT_EQ(request_resource(&root, &a), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &b), 0);
	struct {
		u32 start, end;
		const resource *conflict;
	} const cases[] = {
		{0x100, 0x1ff, &a},	// the same range twice
		{0x1f0, 0x20f, &a},	// across two children: the lower one
		{0x0f0, 0x100, &a},	// touching the first byte
		{0x2ff, 0x300, &b},	// touching the last byte
		{0xf00, 0x10ff, &root},	// beyond the parent
		{0x500, 0x4ff, &root},	// end below start
	};
	for (const auto &c : cases) {
		resource fresh = node(c.start, c.end);
		KTEST_EXPECT(resource_request_or_conflict(&root, &fresh) == c.conflict);
		KTEST_EXPECT_EQ(request_resource(&root, &fresh), -EBUSY);
		KTEST_EXPECT(fresh.parent == nullptr);
	}
	KTEST_EXPECT_STREQ(children_text(&root), "100-1ff 200-2ff");

	// Gaps on either side take new nodes in address order.
	resource low = node(0, 0xff), high = node(0x300, 0xfff);
	KTEST_EXPECT_EQ(request_resource(&root, &high), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &low), 0);
	KTEST_EXPECT_STREQ(children_text(&root), "0-ff 100-1ff 200-2ff 300-fff");

	KTEST_EXPECT_EQ(release_resource(&b), 0);
	KTEST_EXPECT_EQ(release_resource(&b), -EINVAL);
	KTEST_EXPECT_STREQ(children_text(&root), "0-ff 100-1ff 300-fff");
}

KTEST(resource, insertion_adopts_covered_nodes_and_refuses_partial_overlaps)
{
	resource root = node(0, 0xffff, "root");
	resource a = node(0x10, 0x1f), b = node(0x100, 0x1ff), c = node(0x2000, 0x2fff);
	KTEST_EXPECT_EQ(request_resource(&root, &a), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &b), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &c), 0);

	// Overlapping b only in part: refused, nothing moves.
	resource partial = node(0x18, 0x110);
	KTEST_EXPECT_EQ(resource_insert_between(&root, &partial), -EBUSY);
	KTEST_EXPECT_STREQ(children_text(&root), "10-1f 100-1ff 2000-2fff");

	resource window = node(0, 0xfff);
	KTEST_EXPECT_EQ(resource_insert_between(&root, &window), 0);
	KTEST_EXPECT_STREQ(children_text(&root), "0-fff 2000-2fff");
	KTEST_EXPECT_STREQ(children_text(&window), "10-1f 100-1ff");
	KTEST_EXPECT(a.parent == &window && b.parent == &window && c.parent == &root);

	// A node inside b goes below b; one identical to c takes c as its child.
	resource inner = node(0x120, 0x12f), twin = node(0x2000, 0x2fff);
	KTEST_EXPECT_EQ(resource_insert_between(&root, &inner), 0);
	KTEST_EXPECT(inner.parent == &b);
	KTEST_EXPECT_EQ(resource_insert_between(&root, &twin), 0);
	KTEST_EXPECT(c.parent == &twin && twin.parent == &root);
}

KTEST(resource, adjust_keeps_nodes_inside_parent_siblings_and_over_children)
{
	resource root = node(0, 0xfff, "root");
	resource a = node(0x100, 0x1ff), b = node(0x300, 0x3ff), child = node(0x340, 0x34f);
	KTEST_EXPECT_EQ(request_resource(&root, &a), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &b), 0);
	KTEST_EXPECT_EQ(request_resource(&b, &child), 0);
	struct {
		u32 start, size;
		int result;
	} const cases[] = {
		{0x300, 0x200, 0},	// grows into the gap above
		{0x200, 0x100, -EBUSY},	// would leave its child outside
		{0x1ff, 0x200, -EBUSY},	// touches a
		{0x340, 0x10, 0},	// shrinks onto its child exactly
		{0x340, 0xf, -EBUSY},	// one byte too small for it
		{0xf00, 0x200, -EBUSY},	// beyond the parent
		{0x340, 0, -EBUSY},	// empty
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(adjust_resource(&b, c.start, c.size), c.result);
		if (c.result == 0)
			KTEST_EXPECT(b.start == c.start && b.end == c.start + c.size - 1);
	}
	KTEST_EXPECT(b.start == 0x340 && b.end == 0x34f);
}

KTEST(resource, allocation_finds_the_first_aligned_gap)
{
	resource root = node(0, 0xfff, "root");
	resource a = node(0, 0xff), b = node(0x100, 0x17f);
	KTEST_EXPECT_EQ(request_resource(&root, &a), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &b), 0);

	resource fresh = node(0, 0);
	KTEST_EXPECT_EQ(allocate_resource(&root, &fresh, 0x100, 0, 0xfff, 0x100, nullptr, nullptr),
			0);
	KTEST_EXPECT(fresh.start == 0x200 && fresh.end == 0x2ff && fresh.parent == &root);

	// Unaligned, the gap right after b fits; a maximum below every gap leaves no room.
	resource small = node(0, 0);
	KTEST_EXPECT_EQ(allocate_resource(&root, &small, 0x80, 0, 0xfff, 1, nullptr, nullptr), 0);
	KTEST_EXPECT(small.start == 0x180 && small.end == 0x1ff);
	resource none = node(0, 0);
	KTEST_EXPECT_EQ(allocate_resource(&root, &none, 0x10, 0, 0x1ff, 1, nullptr, nullptr), -EBUSY);
	KTEST_EXPECT(none.parent == nullptr);

	// The callback may raise the start.
	resource raised = node(0, 0);
	auto above_0x800 = [](void *, const resource *avail, u32, u32) -> u32 {
		return avail->start < 0x800 ? 0x800 : avail->start;
	};
	KTEST_EXPECT_EQ(allocate_resource(&root, &raised, 0x100, 0, 0xfff, 0x100, above_0x800,
					  nullptr), 0);
	KTEST_EXPECT_EQ(raised.start, 0x800u);

	// A node in the tree grows in place when the space around it allows.
	KTEST_EXPECT_EQ(allocate_resource(&root, &fresh, 0x200, 0, 0xfff, 1, nullptr, nullptr), 0);
	KTEST_EXPECT(fresh.start == 0x200 && fresh.end == 0x3ff && fresh.parent == &root);
}

KTEST(resource, busy_regions_nest_in_windows_and_release_exactly)
{
	resource root = node(0, 0xffffffff, "root");
	resource window = node(0x10000000, 0x1000ffff, "window");
	KTEST_EXPECT_EQ(request_resource(&root, &window), 0);

	resource *region = __request_region(&root, 0x10001000, 0x100, "drv", 0);
	KTEST_EXPECT(region && region->parent == &window);
	KTEST_EXPECT(region && (region->flags & (IORESOURCE_BUSY | IORESOURCE_MEM)) ==
				       (IORESOURCE_BUSY | IORESOURCE_MEM));
	// A busy region does not nest: inside it, or across it, is a conflict.
	KTEST_EXPECT(__request_region(&root, 0x10001010, 0x10, "other", 0) == nullptr);
	KTEST_EXPECT_EQ(__check_region(&root, 0x10001000, 0x100), -EBUSY);
	KTEST_EXPECT_EQ(__check_region(&root, 0x10002000, 0x100), 0);
	KTEST_EXPECT(window.child == region && region->sibling == nullptr);

	// The proc line of the region is indented under its window.
	KTEST_EXPECT_STREQ(proc_line(&root, &window), "10000000-1000ffff : window\n");
	KTEST_EXPECT_STREQ(proc_line(&root, region), "  10001000-100010ff : drv\n");
	resource ports = node(0, 0xffff, "ports", IORESOURCE_IO);
	resource port = node(0x3f8, 0x3ff, nullptr, IORESOURCE_IO);
	KTEST_EXPECT_EQ(request_resource(&ports, &port), 0);
	KTEST_EXPECT_STREQ(proc_line(&ports, &port), "03f8-03ff : <BAD>\n");

	u32 mark = ktest_log_mark();
	__release_region(&root, 0x10001000, 0x80);
	KTEST_EXPECT(ktest_logged_since(
		mark, "Trying to free nonexistent resource <0000000010001000-000000001000107f>"));
	KTEST_EXPECT(window.child == region);
	__release_region(&root, 0x10001000, 0x100);
	KTEST_EXPECT(window.child == nullptr);
}

namespace {

struct muxed_claimer {
	resource *root;
	resource *got;
	completion done;
};

int
muxed_claim(void *data)
{
	auto *c = static_cast<muxed_claimer *>(data);
	c->got = __request_region(c->root, 0x100, 0x10, "second", IORESOURCE_MUXED);
	complete(&c->done);
	return 0;
}

} // namespace

KTEST(resource, multiplexed_request_waits_for_the_release)
{
	resource root = node(0, 0xffff, "root", IORESOURCE_IO);
	resource *first = __request_region(&root, 0x100, 0x10, "first", IORESOURCE_MUXED);
	KTEST_EXPECT(first != nullptr);
	// Without the multiplexed flag the request fails at once.
	KTEST_EXPECT(__request_region(&root, 0x100, 0x10, "plain", 0) == nullptr);

	muxed_claimer claimer = {&root, nullptr, {}};
	init_completion(&claimer.done);
	task_struct *t = kthread_run(muxed_claim, &claimer, "muxed_claim");
	KTEST_ASSERT(!IS_ERR(t));
	msleep(30);
	KTEST_EXPECT(claimer.got == nullptr);	// still waiting
	__release_region(&root, 0x100, 0x10);
	wait_for_completion(&claimer.done);
	KTEST_EXPECT(claimer.got && root.child == claimer.got);
	KTEST_EXPECT(claimer.got && !strcmp(claimer.got->name, "second"));
	__release_region(&root, 0x100, 0x10);
	KTEST_EXPECT(root.child == nullptr);
}

KTEST(resource, managed_claims_report_collisions_and_go_with_the_device)
{
	// A bare device: nothing adds it anywhere; its records are dropped by hand below,
	// as unbinding a driver would.
	device dev = {};
	device_initialize(&dev);
	resource root = node(0, 0xfff, "root");
	resource a = node(0x100, 0x1ff, "a"), clash = node(0x180, 0x27f, "clash");
	KTEST_EXPECT_EQ(devm_request_resource(&dev, &root, &a), 0);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(devm_request_resource(&dev, &root, &clash), -EBUSY);
	KTEST_EXPECT(ktest_logged_since(mark, "resource collision: [mem "));
	KTEST_EXPECT(ktest_logged_since(mark, " conflicts with a [mem "));
	KTEST_EXPECT(clash.parent == nullptr);

	// A managed region released by hand leaves no record behind to release again.
	KTEST_EXPECT(__devm_request_region(&dev, &root, 0x400, 0x10, "r") != nullptr);
	KTEST_EXPECT(__devm_request_region(&dev, &root, 0x408, 0x10, "r2") == nullptr);
	__devm_release_region(&dev, &root, 0x400, 0x10);
	KTEST_EXPECT_STREQ(children_text(&root), "100-1ff");

	KTEST_EXPECT_EQ(devres_drop_all(&dev), 1);	// the record of a
	KTEST_EXPECT(root.child == nullptr && a.parent == nullptr);
}

KTEST(resource, split_reservation_fills_only_the_free_parts)
{
	resource root = node(0, 0xfff, "root");
	resource taken = node(0x400, 0x4ff, "taken"), later = node(0x600, 0x6ff, "later");
	KTEST_EXPECT_EQ(request_resource(&root, &taken), 0);
	KTEST_EXPECT_EQ(request_resource(&root, &later), 0);
	reserve_region_with_split(&root, 0x300, 0x7ff, "split");
	KTEST_EXPECT_STREQ(children_text(&root), "300-3ff 400-4ff 500-5ff 600-6ff 700-7ff");
	for (resource *c = root.child; c; c = c->sibling)
		KTEST_EXPECT(c == &taken || c == &later || !strcmp(c->name, "split"));
	// Releasing the children keeps only their sizes.
	resource_release_children(&root);
	KTEST_EXPECT(root.child == nullptr);
	KTEST_EXPECT(taken.parent == nullptr && taken.start == 0 && taken.end == 0xff);
}

KTEST(resource, strict_mode_closes_busy_exclusive_pages)
{
	resource exclusive = node(0x3f000100, 0x3f0001ff, "excl",
				  IORESOURCE_MEM | IORESOURCE_BUSY | IORESOURCE_EXCLUSIVE);
	KTEST_EXPECT_EQ(request_resource(&iomem_resource, &exclusive), 0);
	bool was_strict = iomem_strict;
	iomem_strict = false;
	KTEST_EXPECT(!iomem_range_is_exclusive(0x3f000000));
	iomem_strict = true;
	KTEST_EXPECT(iomem_range_is_exclusive(0x3f000ffc));	// the same page
	KTEST_EXPECT(!iomem_range_is_exclusive(0x3f001000));
	iomem_strict = was_strict;
	KTEST_EXPECT_EQ(release_resource(&exclusive), 0);
}

// The printed forms: decoded ("%pR") and raw ("%pr"), each kind with its own number width.
KTEST(resource, printed_forms_show_kind_range_and_attributes)
{
	static const struct {
		resource res;
		const char *format;
		const char *text;
	} cases[] = {
		{{0x10000000, 0x1000ffff, "bar", IORESOURCE_MEM | IORESOURCE_PREFETCH}, "%pR",
		 "[mem 0x10000000-0x1000ffff pref]"},
		{{0x10000000, 0x1000ffff, "bar", IORESOURCE_MEM | IORESOURCE_PREFETCH}, "%pr",
		 "[mem 0x10000000-0x1000ffff flags 0x2200]"},
		{{0x1000, 0x10ff, "io", IORESOURCE_IO}, "%pR", "[io  0x1000-0x10ff]"},
		{{5, 5, "irq", IORESOURCE_IRQ | IORESOURCE_DISABLED}, "%pR", "[irq 5 disabled]"},
		{{0, 0xff, "bus", IORESOURCE_BUS}, "%pR", "[bus 00-ff]"},
		{{0, 0xfff, "u", IORESOURCE_MEM | IORESOURCE_UNSET | IORESOURCE_MEM_64}, "%pR",
		 "[mem size 0x00001000 64bit]"},
		{{0, 0xffffffff, "all", IORESOURCE_MEM | IORESOURCE_UNSET | IORESOURCE_WINDOW}, "%pR",
		 "[mem size 0x100000000 window]"},
		{{1, 2, "x", 0}, "%pR", "[??? 0x00000001-0x00000002 flags 0x0]"},
		{{0x1000, 0x10ff, "io", IORESOURCE_IO}, "%22pR|", "   [io  0x1000-0x10ff]|"},
		{{0x1000, 0x10ff, "io", IORESOURCE_IO}, "%.8pR|", "[io  0x1|"},
	};
	for (const auto &c : cases) {
		char buf[64];
		snprintf(buf, sizeof(buf), c.format, &c.res);
		KTEST_EXPECT_STREQ(buf, c.text);
	}
}

} // namespace kernel
