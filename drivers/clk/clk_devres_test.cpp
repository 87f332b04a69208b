// Managed clocks: a clock taken for a device goes back exactly once when its managed
// resources are released, and a failed lookup leaves no record behind.
#include <kernel/device/clk.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>

namespace kernel {

KTEST(clk_devres, managed_clock_is_put_once_at_release)
{
	// A bare device, never added: its name is all that the board's lookup reads.
	char uart_name[] = "apb:uart0";
	char other_name[] = "ktest-clk";
	device dev = {};
	device_initialize(&dev);
	dev.kobj.name = uart_name;

	clk *c = devm_clk_get(&dev, nullptr);
	KTEST_ASSERT(!IS_ERR(c));
	KTEST_EXPECT_EQ(clk_get_rate(c), 62500000ul);
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 1);
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 0);

	c = devm_clk_get(&dev, nullptr);
	KTEST_ASSERT(!IS_ERR(c));
	devm_clk_put(&dev, c);
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 0);

	dev.kobj.name = other_name;
	KTEST_EXPECT_EQ(PTR_ERR(devm_clk_get(&dev, nullptr)), -ENOENT);
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 0);
	dev.kobj.name = nullptr;
}

} // namespace kernel

namespace kernel {

KTEST(driver_extras_misuse, putting_an_unmanaged_clock_warns_and_changes_nothing)
{
	if (!ktest_named_alone("driver_extras_misuse"))
		return;
	char uart_name[] = "apb:uart0";
	device dev = {};
	device_initialize(&dev);
	dev.kobj.name = uart_name;
	clk *managed = devm_clk_get(&dev, nullptr);
	KTEST_ASSERT(!IS_ERR(managed));
	clk other = {"ktest", 1};
	const u32 mark = ktest_log_mark();
	devm_clk_put(&dev, &other);
	KTEST_EXPECT(ktest_logged_since(mark, "drivers/clk/clk-devres"));
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 1);
	dev.kobj.name = nullptr;
}

} // namespace kernel
