// The platform bus with fixture devices and drivers: naming and automatic ids, claiming
// windows with their failures undone, resource and interrupt lookup, the match rules, a
// driver bound by name whose managed resources go at unbind, the one-shot registration and
// the all-or-nothing registration of a device array. The fixtures' windows lie at
// 0x30000000, where the board has nothing.
#include <kernel/device/devres.h>
#include <kernel/device/ioport.h>
#include <kernel/device/platform_device.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Each test builds its own devices and drivers, puts them through the bus calls and checks return
// codes, resource parents, driver links and log text. The tests that claim memory share one small
// range of iomem_resource, so each must give its windows back before it ends, or a later one could
// fail for no reason of its own. The fixture driver reports through shared counters, which a test
// zeroes before it relies on them. An allocated device that was added leaves through
// platform_device_unregister, or a deletion and then a put; one that was never added, or whose add
// failed, needs only the put.
constexpr u32 window = 0x30000000;

bool
window_free(u32 start, u32 size)
{
	return __check_region(&iomem_resource, start, size) == 0;
}

// Returns a device that is allocated but not yet on the bus, so the caller must add it and later
// unregister it, or just put it. If the resources cannot be attached, the reference is dropped
// here and null comes back.
platform_device *
device_with(const char *name, int id, const resource *res, u32 n)
{
	platform_device *pdev = platform_device_alloc(name, id);
	if (pdev && platform_device_add_resources(pdev, res, n)) {
		platform_device_put(pdev);
		return nullptr;
	}
	return pdev;
}

} // namespace

KTEST(platform, devices_are_named_by_id_and_automatic_ids_are_reused)
{
	struct {
		int id;
		const char *name;
	} const cases[] = {{0, "ktp.0"}, {PLATFORM_DEVID_NONE, "ktp"}, {7, "ktp.7"}};
	for (const auto &c : cases) {
		platform_device *pdev = platform_device_alloc("ktp", c.id);
		KTEST_EXPECT_EQ(platform_device_add(pdev), 0);
		KTEST_EXPECT_STREQ(dev_name(&pdev->dev), c.name);
		// No parent was set before the add, so the add itself must have filled in the bus device.
		KTEST_EXPECT(pdev->dev.parent == &platform_bus);
		platform_device_unregister(pdev);
	}

	platform_device *a = platform_device_alloc("ktp", PLATFORM_DEVID_AUTO);
	platform_device *b = platform_device_alloc("ktp", PLATFORM_DEVID_AUTO);
	KTEST_EXPECT_EQ(platform_device_add(a), 0);
	KTEST_EXPECT_EQ(platform_device_add(b), 0);
	// The number is copied now because deleting the device sets a->id back to PLATFORM_DEVID_AUTO.
	// It exists only after the add; the allocation merely stored the request for an automatic id.
	int first = a->id;
	// Two adds in a row should draw neighbouring ids, so this relies on the id after first being
	// unused when the test runs.
	KTEST_EXPECT(first >= 0 && b->id == first + 1);
	KTEST_EXPECT(a->id_auto);
	// Deletion and the final put are separate steps here, so that the test still holds a reference
	// while it reads a->id in between.
	platform_device_del(a);
	KTEST_EXPECT_EQ(a->id, PLATFORM_DEVID_AUTO);
	platform_device_put(a);

	// b still holds first + 1, so c can get first only if the deleted device's id really went back
	// to the pool. With first at 0 the expected name is "ktp.0.auto", which the suffix keeps apart
	// from the fixed "ktp.0".
	platform_device *c = platform_device_alloc("ktp", PLATFORM_DEVID_AUTO);
	KTEST_EXPECT_EQ(platform_device_add(c), 0);
	KTEST_EXPECT_EQ(c->id, first);
	char expected[32];
	snprintf(expected, sizeof expected, "ktp.%d.auto", first);
	KTEST_EXPECT_STREQ(dev_name(&c->dev), expected);
	platform_device_unregister(c);
	platform_device_unregister(b);
	KTEST_EXPECT_EQ(platform_device_add(nullptr), -EINVAL);
}

KTEST(platform, windows_are_claimed_and_a_conflict_undoes_the_claims)
{
	// The second window overlaps the first in part: nothing stays claimed.
	const resource partial[] = {
		{window, window + 0xff, nullptr, IORESOURCE_MEM},
		{window + 0x80, window + 0x17f, nullptr, IORESOURCE_MEM},
	};
	platform_device *pdev = device_with("ktp-claim", 0, partial, 2);
	// The mark is taken before the add, so that only messages logged from here on can satisfy the
	// search below.
	u32 mark = ktest_log_mark();
	// The windows share 0x30000080 to 0x300000ff and neither contains the other, so nesting is
	// impossible. Resource 0 is claimed by the time resource 1 fails, which gives the add
	// something to undo.
	KTEST_EXPECT_EQ(platform_device_add(pdev), -EBUSY);
	KTEST_EXPECT(ktest_logged_since(mark, "failed to claim resource 1"));
	KTEST_EXPECT(pdev->resources[0].parent == nullptr);
	// The range runs to 0x300001ff and so reaches past both windows: a claim left over from either
	// would overlap it.
	KTEST_EXPECT(window_free(window, 0x200));
	platform_device_put(pdev);

	// A second window wholly over the first takes it as its child; both go at removal, and
	// a window without a name takes the device's.
	const resource nested[] = {
		{window + 0x10, window + 0x1f, "inner", IORESOURCE_MEM},
		{window, window + 0xfff, nullptr, IORESOURCE_MEM},
		{9, 9, nullptr, IORESOURCE_IRQ},
	};
	pdev = device_with("ktp-claim", 1, nested, 3);
	KTEST_EXPECT_EQ(platform_device_add(pdev), 0);
	KTEST_EXPECT(pdev->resources[0].parent == &pdev->resources[1]);
	KTEST_EXPECT(pdev->resources[1].parent == &iomem_resource);
	KTEST_EXPECT_STREQ(pdev->resources[1].name, "ktp-claim.1");
	// An interrupt number is not an address range, so the add leaves this entry outside the
	// resource trees.
	KTEST_EXPECT(pdev->resources[2].parent == nullptr);
	// A region across the inner window's edge cannot nest in either window.
	KTEST_EXPECT(!window_free(window + 0x8, 0x10));
	platform_device_unregister(pdev);
	KTEST_EXPECT(window_free(window, 0x1000));
}

KTEST(platform, resources_and_interrupts_are_found_by_type_position_and_name)
{
	const resource res[] = {
		{window, window + 0xff, "regs", IORESOURCE_MEM},
		{5, 5, "rx", IORESOURCE_IRQ},
		{window + 0x100, window + 0x1ff, "fifo", IORESOURCE_MEM},
		{6, 6, "tx", IORESOURCE_IRQ},
	};
	platform_device *pdev = device_with("ktp-res", 0, res, 4);
	// The index counts only entries of the requested type: the memory windows sit at positions 0
	// and 2 of the array, so memory index 1 is resources[2].
	KTEST_EXPECT(platform_get_resource(pdev, IORESOURCE_MEM, 1) == &pdev->resources[2]);
	KTEST_EXPECT(platform_get_resource(pdev, IORESOURCE_MEM, 2) == nullptr);
	KTEST_EXPECT(platform_get_resource(pdev, IORESOURCE_IO, 0) == nullptr);
	KTEST_EXPECT(platform_get_resource_byname(pdev, IORESOURCE_MEM, "fifo") ==
		     &pdev->resources[2]);
	// The name exists, but on an interrupt; type and name must both fit.
	KTEST_EXPECT(platform_get_resource_byname(pdev, IORESOURCE_MEM, "tx") == nullptr);
	KTEST_EXPECT_EQ(platform_get_irq(pdev, 0), 5);
	KTEST_EXPECT_EQ(platform_get_irq(pdev, 1), 6);
	KTEST_EXPECT_EQ(platform_get_irq(pdev, 2), -ENXIO);
	KTEST_EXPECT_EQ(platform_get_irq_byname(pdev, "tx"), 6);
	KTEST_EXPECT_EQ(platform_get_irq_byname(pdev, "regs"), -ENXIO);
	platform_device_put(pdev);

	platform_device *bare = platform_device_alloc("ktp-res", 1);
	KTEST_EXPECT_EQ(platform_get_irq(bare, 0), -ENXIO);
	platform_device_put(bare);
}

KTEST(platform, match_by_override_then_id_table_then_name)
{
	// The empty entry ends the table, since no length is passed along with it.
	static const platform_id_entry table[] = {{"ktp-a", 1}, {"ktp-b", 2}, {}};
	platform_driver by_name = {};
	by_name.driver.name = "ktp-a";
	platform_driver by_table = {};
	by_table.driver.name = "ktp-c";
	by_table.id_table = table;
	struct {
		const char *device;
		const char *override;
		platform_driver *drv;
		bool matches;
		unsigned long table_data;	// of the entry recorded, 0 for none
	} const cases[] = {
		{"ktp-a", nullptr, &by_name, true, 0},
		{"ktp-b", nullptr, &by_name, false, 0},
		{"ktp-b", nullptr, &by_table, true, 2},
		{"ktp-c", nullptr, &by_table, false, 0},	// a table hides the driver's own name
		{"ktp-a", "ktp-c", &by_name, false, 0},		// an override beats the name
		{"ktp-z", "ktp-c", &by_table, true, 0},		// and needs no table entry
	};
	for (const auto &c : cases) {
		// A fresh device for each case keeps an id_entry recorded by one match from showing up in
		// the next.
		platform_device *pdev = platform_device_alloc(c.device, 0);
		if (c.override)
			pdev->driver_override = kstrdup(c.override, GFP_KERNEL);
		// The match function is called directly, with neither side registered, so no probe can
		// run.
		KTEST_EXPECT_EQ(bool(platform_bus_type.match(&pdev->dev, &c.drv->driver)), c.matches);
		// Only a match through the table records an entry: "ktp-b" against by_table yields 2,
		// while "ktp-z" matches by its override and leaves the pointer null, read here as 0.
		KTEST_EXPECT_EQ(pdev->id_entry ? pdev->id_entry->driver_data : 0, c.table_data);
		platform_device_put(pdev);
	}
}

namespace {

// The fixture driver: probe takes a managed block, a managed busy region inside the
// device's window and a managed action; remove counts.
int fixture_probes, fixture_removes, fixture_actions;

void
fixture_action(void *)
{
	fixture_actions++;
}

// The error paths release nothing themselves: what was taken through the managed calls belongs to
// the device, and the device core frees it when a probe fails. A device without a memory window
// also ends in -ENOMEM.
int
fixture_probe(platform_device *pdev)
{
	fixture_probes++;
	resource *regs = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!regs || !devm_kzalloc(&pdev->dev, 64, GFP_KERNEL))
		return -ENOMEM;
	// The region covers the first 16 bytes of a window the device has already claimed, so it
	// becomes a child of that window instead of conflicting with it.
	if (!devm_request_mem_region(&pdev->dev, regs->start, 0x10, "ktp-fixture"))
		return -EBUSY;
	return devm_add_action(&pdev->dev, fixture_action, nullptr);
}

int
fixture_remove(platform_device *)
{
	fixture_removes++;
	return 0;
}

} // namespace

KTEST(platform, a_driver_binds_by_name_and_its_managed_resources_go_at_unbind)
{
	fixture_probes = fixture_removes = fixture_actions = 0;
	const resource res[] = {{window, window + 0xff, nullptr, IORESOURCE_MEM}};
	platform_device *pdev = device_with("ktp-fixture", 3, res, 1);
	platform_device *other = platform_device_alloc("ktp-other", 3);
	// Both devices are on the bus before the driver exists, so it is the driver's registration
	// that has to find and probe the matching one.
	KTEST_EXPECT_EQ(platform_device_add(pdev), 0);
	KTEST_EXPECT_EQ(platform_device_add(other), 0);

	platform_driver drv = {};
	drv.probe = fixture_probe;
	drv.remove = fixture_remove;
	drv.driver.name = "ktp-fixture";
	KTEST_EXPECT_EQ(platform_driver_register(&drv), 0);
	KTEST_EXPECT_EQ(fixture_probes, 1);
	KTEST_EXPECT(pdev->dev.driver == &drv.driver);
	KTEST_EXPECT(other->dev.driver == nullptr);
	KTEST_EXPECT(!window_free(window, 0x10));	// the driver's region is busy
	KTEST_EXPECT(pdev->resources[0].child != nullptr);

	// Unregistering unbinds the device but leaves it on the bus, so pdev can still be inspected
	// below. It must also happen before the test returns, because drv lives on the stack.
	platform_driver_unregister(&drv);
	KTEST_EXPECT_EQ(fixture_removes, 1);
	KTEST_EXPECT_EQ(fixture_actions, 1);
	KTEST_EXPECT(pdev->dev.driver == nullptr);
	KTEST_EXPECT(pdev->resources[0].child == nullptr);
	platform_device_unregister(other);
	platform_device_unregister(pdev);
	KTEST_EXPECT(window_free(window, 0x100));
}

namespace {

int
deferring_probe(platform_device *)
{
	return -EPROBE_DEFER;
}

} // namespace

KTEST(platform, one_shot_registration_needs_a_device_and_refuses_deferral)
{
	platform_driver lonely = {};
	lonely.driver.name = "ktp-nobody";
	KTEST_EXPECT_EQ(platform_driver_probe(&lonely, fixture_probe), -ENODEV);
	// The failed call must have taken the driver off the bus again, which matters because lonely
	// is a local variable.
	KTEST_EXPECT(driver_find("ktp-nobody", &platform_bus_type) == nullptr);

	platform_device *pdev = platform_device_alloc("ktp-defer", PLATFORM_DEVID_NONE);
	KTEST_EXPECT_EQ(platform_device_add(pdev), 0);
	platform_driver defer = {};
	defer.driver.name = "ktp-defer";
	u32 mark = ktest_log_mark();
	// A device does match this time, but its probe asks to be retried later. A one-shot driver
	// gets no later try, so the call ends as if no device had been found.
	KTEST_EXPECT_EQ(platform_driver_probe(&defer, deferring_probe), -ENODEV);
	KTEST_EXPECT(ktest_logged_since(mark, "probe deferral not supported"));
	KTEST_EXPECT(pdev->dev.driver == nullptr);
	platform_device_unregister(pdev);

	// A bundle whose probe succeeds stays; its driver refuses devices added later.
	fixture_probes = 0;
	platform_driver bundled = {};
	bundled.driver.name = "ktp-bundle";
	const resource res[] = {{window, window + 0xff, nullptr, IORESOURCE_MEM}};
	platform_device *made = platform_create_bundle(&bundled, fixture_probe, res, 1, nullptr, 0);
	// This is an assertion because the lines below dereference the pointer, which may hold an
	// encoded error.
	KTEST_ASSERT(!IS_ERR(made));
	KTEST_EXPECT_EQ(fixture_probes, 1);
	KTEST_EXPECT(made->dev.driver == &bundled.driver);
	// The name matches the driver, so only the one-shot rule can keep this device unbound.
	platform_device *late = platform_device_alloc("ktp-bundle", 1);
	KTEST_EXPECT_EQ(platform_device_add(late), 0);
	KTEST_EXPECT(late->dev.driver == nullptr);
	platform_device_unregister(late);
	// This driver sets no remove function, so the region its probe claimed is released purely by
	// the managed clean-up at unbind.
	platform_driver_unregister(&bundled);
	platform_device_unregister(made);
	KTEST_EXPECT(window_free(window, 0x100));
}

namespace {

// The array's devices have static storage, so there is nothing to free when the last reference
// goes; the driver core still expects a release function.
void
static_release(device *)
{
}

} // namespace

KTEST(platform, a_failing_device_array_leaves_nothing_registered)
{
	static resource first_res[] = {{window, window + 0xff, nullptr, IORESOURCE_MEM}};
	static resource clash_res[] = {{window + 0x80, window + 0x17f, nullptr, IORESOURCE_MEM}};
	static platform_device first = {.name = "ktp-array", .id = 0,
					.dev = {.release = static_release}, .num_resources = 1,
					.resources = first_res};
	static platform_device second = {.name = "ktp-array", .id = 1,
					 .dev = {.release = static_release}};
	static platform_device clash = {.name = "ktp-array", .id = 2,
					.dev = {.release = static_release}, .num_resources = 1,
					.resources = clash_res};
	platform_device *devs[] = {&first, &second, &clash};
	// first holds 0x30000000 to 0x300000ff and clash starts at 0x30000080, so the third add fails
	// after two have succeeded. second has no window, which shows that the undoing does not depend
	// on resources.
	KTEST_EXPECT_EQ(platform_add_devices(devs, 3), -EBUSY);
	for (platform_device *pdev : devs)
		KTEST_EXPECT(!device_is_registered(&pdev->dev));
	KTEST_EXPECT(window_free(window, 0x200));
}

} // namespace kernel
