// Aggregate devices: a master binds once when its last component comes, is taken down by
// the removal of any component, unwinds a partial bind last first (with the failing
// component's resources released), and its match array grows at the 16th rule.
#include <kernel/device/classes/component.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Checks aggregate devices by logging callbacks as text. The component and master callbacks append
// a short word to the shared events string, and the tests compare the whole string, so both the
// calls and their order are checked. released counts freed managed records, and fail_bind_of picks
// the component whose bind fails. component_fixture resets all three when constructed, so a test
// creates its fixture before using them.
char events[64];

void
log_event(const char *what, device *dev)
{
	strlcat(events, what, sizeof(events));
	// Only the last character of the name is logged: comp1 gives "bind1 ", while the master passes
	// null and logs a bare letter.
	if (dev)
		strlcat(events, dev_name(dev) + strlen(dev_name(dev)) - 1, sizeof(events));
	strlcat(events, " ", sizeof(events));
}

int fail_bind_of = -1;	// the component index whose bind fails
int released;		// managed records released

void
count_release(device *, void *)
{
	released++;
}

int
comp_bind(device *comp, device *, void *)
{
	// Each component takes a managed resource while binding.
	void *res = devres_alloc(count_release, 4, GFP_KERNEL);
	// Taken before the failure check below, so a failing bind leaves a resource behind too.
	// comp_unbind does not free it; the component code has to.
	devres_add(comp, res);
	const char last = dev_name(comp)[strlen(dev_name(comp)) - 1];
	// For "comp2" this is '2' - '0' = 2. The reset value -1 matches no digit, so binds succeed by
	// default.
	if (last - '0' == fail_bind_of) {
		log_event("fail", comp);
		return -EIO;
	}
	log_event("bind", comp);
	return 0;
}

void
comp_unbind(device *comp, device *, void *)
{
	log_event("unbind", comp);
}

const component_callbacks comp_ops = {comp_bind, comp_unbind};

int
master_bind(device *master)
{
	log_event("M", nullptr);
	return component_bind_all(master, nullptr);
}

void
master_unbind(device *master)
{
	log_event("m", nullptr);
	component_unbind_all(master, nullptr);
}

const component_master_callbacks master_ops = {nullptr, master_bind, master_unbind};

int
compare_device(device *dev, void *data)
{
	return dev == data;
}

// Bare devices, never added: a master and three components.
struct component_fixture {
	char names[4][8] = {"master", "comp0", "comp1", "comp2"};
	device devs[4] = {};
	component_fixture()
	{
		for (int i = 0; i < 4; i++) {
			device_initialize(&devs[i]);
			devs[i].kobj.name = names[i];
		}
		events[0] = '\0';
		fail_bind_of = -1;
		released = 0;
	}
	~component_fixture()
	{
		// These devices are never put, so their release path does not run and leftover managed
		// records are dropped here. The names live in the fixture, so the pointers to them are
		// cleared.
		for (device &d : devs) {
			(void)devres_drop_all(&d);
			d.kobj.name = nullptr;
		}
	}
	device *master() { return &devs[0]; }
	device *comp(int i) { return &devs[1 + i]; }
	component_match *match_of(int n)
	{
		component_match *match = nullptr;
		for (int i = 0; i < n; i++)
			component_match_add(master(), &match, compare_device, comp(i));
		return match;
	}
};

} // namespace

KTEST(component, master_binds_once_all_components_are_there)
{
	component_fixture fx;
	KTEST_EXPECT_EQ(component_add(fx.comp(0), &comp_ops), 0);
	KTEST_EXPECT_EQ(component_master_add_with_match(fx.master(), &master_ops, fx.match_of(2)), 0);
	// With one of two components present, registering the master succeeds but binds nothing yet.
	KTEST_EXPECT_STREQ(events, "");
	KTEST_EXPECT_EQ(component_add(fx.comp(1), &comp_ops), 0);
	KTEST_EXPECT_STREQ(events, "M bind0 bind1 ");

	events[0] = '\0';
	component_del(fx.comp(0), &comp_ops);
	KTEST_EXPECT_STREQ(events, "m unbind1 unbind0 ");
	KTEST_EXPECT_EQ(released, 2);

	events[0] = '\0';
	// comp0 now arrives last and still binds first: the order follows the match rules, not the
	// order of component_add.
	KTEST_EXPECT_EQ(component_add(fx.comp(0), &comp_ops), 0);
	KTEST_EXPECT_STREQ(events, "M bind0 bind1 ");
	events[0] = '\0';
	component_master_del(fx.master(), &master_ops);
	KTEST_EXPECT_STREQ(events, "m unbind1 unbind0 ");
	component_del(fx.comp(0), &comp_ops);
	component_del(fx.comp(1), &comp_ops);
}

KTEST(component, failed_bind_unwinds_last_first)
{
	component_fixture fx;
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(component_add(fx.comp(i), &comp_ops), 0);
	fail_bind_of = 2;
	KTEST_EXPECT_EQ(component_master_add_with_match(fx.master(), &master_ops, fx.match_of(3)),
			-EIO);
	// There is no "m": the unwinding does not go through master_unbind, and comp2, whose bind
	// failed, gets no unbind.
	KTEST_EXPECT_STREQ(events, "M bind0 bind1 fail2 unbind1 unbind0 ");
	KTEST_EXPECT_EQ(released, 3);	// the failing component's resource too
	for (int i = 0; i < 3; i++)
		component_del(fx.comp(i), &comp_ops);
}

KTEST(component, match_array_grows_at_the_sixteenth_rule)
{
	component_fixture fx;
	component_match *match = nullptr;
	for (int i = 0; i < 15; i++)
		component_match_add(fx.master(), &match, compare_device, fx.comp(0));
	KTEST_ASSERT(!IS_ERR_OR_NULL(match));
	KTEST_EXPECT_EQ(match->alloc, 15u);
	component_match_add(fx.master(), &match, compare_device, fx.comp(1));
	// The 15 slots were full, so the 16th rule adds 16 more: 15 + 16 = 31.
	KTEST_EXPECT_EQ(match->alloc, 31u);
	KTEST_EXPECT_EQ(match->num, 16u);
	KTEST_EXPECT(match->rules[15].compare_data == fx.comp(1));
	KTEST_EXPECT(match->rules[0].compare_data == fx.comp(0));
	const component_master_callbacks both = {
		[](device *, component_master *) { return 0; }, master_bind, master_unbind};
	KTEST_EXPECT_EQ(component_master_add_with_match(fx.master(), &both, match), -EINVAL);
}

} // namespace kernel
