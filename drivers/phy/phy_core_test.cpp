// Generic PHYs: names and reused identifiers, lookup by consumer table and port, counted
// init and power calls that reach the driver only at the edges, and managed lookups that
// put the PHY exactly once when the consumer's resources go.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/classes/phy.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/atomic.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Shared by all PHYs using counting_ops, so a test that checks the counts has to reset them first.
int inits, exits, power_ons, fail_power_on;

// The comma operator counts the call and then gives the result, so a power-on made to fail is
// counted as well.
const phy_operations counting_ops = {
	.init = [](phy *) { return ++inits, 0; },
	.exit = [](phy *) { return ++exits, 0; },
	.power_on = [](phy *) { return ++power_ons, fail_power_on ? -EIO : 0; },
	.power_off = nullptr,
	.owner = nullptr,
};

// The first string must equal the name of the consumer device registered in the lookup test, the
// second is the port it asks for.
const phy_consumer_entry consumer_entries[] = {{"ktest-phy-user", "usb"}};
const phy_consumer_table consumers = {1, consumer_entries};

int
references(phy *p)
{
	return atomic_read(&p->dev.kobj.refcount.refcount);
}

} // namespace

KTEST(phy, names_identifiers_and_lookup)
{
	device *parent = root_device_register("ktest-phy");
	KTEST_ASSERT(!IS_ERR(parent));
	phy *phys[3];
	for (int i = 0; i < 3; i++) {
		// Only the third PHY carries the table, so a lookup that succeeds must return exactly that
		// one.
		phys[i] = phy_create(parent, nullptr, &counting_ops, i == 2 ? &consumers : nullptr);
		KTEST_ASSERT(!IS_ERR(phys[i]));
	}
	// Numbers are compared relative to the first, since other PHYs in the system may already hold
	// the low ones.
	const int first = phys[0]->id;
	for (int i = 0; i < 3; i++) {
		char name[32];
		snprintf(name, sizeof(name), "phy-ktest-phy.%d", first + i);
		KTEST_EXPECT_STREQ(dev_name(&phys[i]->dev), name);
	}
	phy_destroy(phys[1]);
	phy *again = phy_create(parent, nullptr, &counting_ops, nullptr);
	KTEST_ASSERT(!IS_ERR(again));
	// Nobody else held the destroyed PHY, so its number was free at once, and the allocator gives
	// out the lowest free one.
	KTEST_EXPECT_EQ(again->id, first + 1);

	device *user = root_device_register("ktest-phy-user");
	KTEST_ASSERT(!IS_ERR(user));
	// The device name matches here and only the port differs, which shows that both are compared.
	KTEST_EXPECT_EQ(PTR_ERR(phy_get(user, "sata")), -ENODEV);
	KTEST_EXPECT(phy_optional_get(user, "sata") == nullptr);
	const int before = references(phys[2]);
	phy *found = devm_phy_get(user, "usb");
	KTEST_EXPECT(found == phys[2]);
	KTEST_EXPECT_EQ(references(phys[2]), before + 1);
	// One record means one put; the second call finds nothing left, and the count below is back
	// where it began.
	KTEST_EXPECT_EQ(devres_drop_all(user), 1);
	KTEST_EXPECT_EQ(devres_drop_all(user), 0);
	KTEST_EXPECT_EQ(references(phys[2]), before);
	root_device_unregister(user);

	phy_destroy(phys[0]);
	phy_destroy(phys[2]);
	phy_destroy(again);
	root_device_unregister(parent);
}

KTEST(phy, init_and_power_reach_the_driver_at_the_edges)
{
	device *parent = root_device_register("ktest-phy-count");
	KTEST_ASSERT(!IS_ERR(parent));
	phy *p = phy_create(parent, nullptr, &counting_ops, nullptr);
	KTEST_ASSERT(!IS_ERR(p));
	inits = exits = power_ons = 0;
	KTEST_EXPECT_EQ(phy_init(p), 0);
	KTEST_EXPECT_EQ(phy_init(p), 0);
	KTEST_EXPECT_EQ(inits, 1);
	// Two inits brought the count to 2, so this exit only lowers it to 1 and the next one reaches
	// the driver.
	KTEST_EXPECT_EQ(phy_exit(p), 0);
	KTEST_EXPECT_EQ(exits, 0);
	KTEST_EXPECT_EQ(phy_exit(p), 0);
	KTEST_EXPECT_EQ(exits, 1);
	KTEST_EXPECT_EQ(p->init_count, 0);

	fail_power_on = 1;
	KTEST_EXPECT_EQ(phy_power_on(p), -EIO);
	KTEST_EXPECT_EQ(p->power_count, 0);
	fail_power_on = 0;
	KTEST_EXPECT_EQ(phy_power_on(p), 0);
	// The failed attempt and the successful one both entered the driver, as the failure had left
	// the count at 0.
	KTEST_EXPECT_EQ(power_ons, 2);
	KTEST_EXPECT_EQ(phy_power_off(p), 0);	// no power_off operation: only the count
	KTEST_EXPECT_EQ(p->power_count, 0);
	KTEST_EXPECT_EQ(phy_init(nullptr), 0);
	KTEST_EXPECT_EQ(phy_pm_runtime_get(p), -ENOTSUPP);

	// A managed PHY goes with its creator's resources.
	phy *managed = devm_phy_create(parent, nullptr, &counting_ops, nullptr);
	KTEST_ASSERT(!IS_ERR(managed));
	// The single record destroys the managed PHY, which has to happen before its parent is
	// unregistered.
	KTEST_EXPECT_EQ(devres_drop_all(parent), 1);
	phy_destroy(p);
	root_device_unregister(parent);
}

} // namespace kernel
