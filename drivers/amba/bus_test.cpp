// The AMBA bus: id matching under masks, the uevent keys, the PrimeCell identification read
// from a window of RAM made to look like a peripheral (good and bad cell ids, a clock the
// board does not know, a preset id that needs neither), the clock held only while a driver
// is bound, and the board's UART as registered at start-up.
//
// The board's clock lookup knows the devices "apb:uart0" and "sys" only, so the fixture that
// needs its clock is named "sys".
#include <asm/mm/cacheflush.h>
#include <kernel/device/amba.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 uncached_segment = 0xa0000000, cached_segment = 0x80000000;

// A page of RAM whose last 32 bytes hold identification registers.
struct fake_peripheral {
	unsigned long page;
	u32 phys;
	resource root;

	fake_peripheral(u32 pid, u32 cid)
	{
		page = get_zeroed_page(GFP_KERNEL);
		phys = u32(page) - cached_segment;
		root = {phys, phys + 4095, "ktest-amba", IORESOURCE_MEM};
		// Written through the uncached view, which is what the read goes through, once no
		// dirty line of the zeroing can be written back over it.
		dma_cache_wback_inv(u32(page), 4096);
		auto *regs = reinterpret_cast<volatile u32 *>(uintptr_t(phys + uncached_segment + 4096 - 32));
		for (int i = 0; i < 4; i++) {
			regs[i] = 0xffffff00 | ((pid >> (8 * i)) & 0xff);
			regs[4 + i] = 0xffffff00 | ((cid >> (8 * i)) & 0xff);
		}
	}
	~fake_peripheral() { free_page(page); }

	amba_device *device(const char *name) const { return amba_device_alloc(name, phys, 4096); }
};

} // namespace

KTEST(amba, drivers_match_ids_under_their_masks)
{
	static const amba_id_entry ids[] = {
		{0x00041010, 0x000fffff, nullptr},
		{0x00099999, 0xffffffff, nullptr},
		{0x00012345, 0, nullptr},	// ends the table
		{0x00077777, 0xffffffff, nullptr},
	};
	amba_driver drv = {};
	drv.drv.name = "ktest-amba";
	drv.ids = ids;
	struct {
		u32 id;
		bool matches;
	} const cases[] = {
		{0x00041010, true}, {0x10141010, true}, {0x00041011, false},
		{0x00099999, true}, {0x00012345, false}, {0x00077777, false},
	};
	amba_device *dev = amba_device_alloc("ktest-amba", 0x30000000, 0x1000);
	for (const auto &c : cases) {
		dev->peripheral_id = c.id;
		KTEST_EXPECT_EQ(bool(amba_bustype.match(&dev->dev, &drv.drv)), c.matches);
	}

	auto *env = static_cast<uevent_environment *>(kzalloc(sizeof(uevent_environment), GFP_KERNEL));
	dev->peripheral_id = 0x0004101a;
	KTEST_EXPECT_EQ(amba_bustype.uevent(&dev->dev, env), 0);
	KTEST_EXPECT_EQ(env->envp_idx, 2);
	KTEST_EXPECT_STREQ(env->envp[0], "AMBA_ID=0004101a");
	KTEST_EXPECT_STREQ(env->envp[1], "MODALIAS=amba:d0004101A");
	kfree(env);
	amba_device_put(dev);
}

KTEST(amba, the_identification_read_needs_the_cell_id_and_the_clock)
{
	fake_peripheral good(0x00341011, AMBA_CID);
	amba_device *dev = good.device("sys");
	KTEST_EXPECT_EQ(amba_device_add(dev, &good.root), 0);
	KTEST_EXPECT_EQ(dev->peripheral_id, 0x00341011u);
	KTEST_EXPECT(good.root.child == &dev->window);
	KTEST_EXPECT(dev->clock == nullptr);
	amba_device_unregister(dev);
	KTEST_EXPECT(good.root.child == nullptr);	// the release gave the window back

	fake_peripheral bad(0x00341011, AMBA_CID ^ 1);
	dev = bad.device("sys");
	KTEST_EXPECT_EQ(amba_device_add(dev, &bad.root), -ENODEV);
	KTEST_EXPECT_EQ(dev->peripheral_id, 0u);
	KTEST_EXPECT(bad.root.child == nullptr);
	amba_device_put(dev);

	// No clock for this name: the read cannot run.
	dev = good.device("ktest-amba");
	KTEST_EXPECT_EQ(amba_device_add(dev, &good.root), -ENOENT);
	KTEST_EXPECT(good.root.child == nullptr);
	amba_device_put(dev);

	// A preset id reads nothing and so needs no clock either.
	dev = bad.device("ktest-amba");
	dev->peripheral_id = 0x00041010;
	KTEST_EXPECT_EQ(amba_device_add(dev, &bad.root), 0);
	KTEST_EXPECT_EQ(dev->peripheral_id, 0x00041010u);
	amba_device_unregister(dev);

	// A window too small to hold the registers has no id to read, and reads nothing.
	dev = amba_device_alloc("sys", good.phys + 4096 - 16, 16);
	KTEST_EXPECT_EQ(amba_device_add(dev, &good.root), -ENODEV);
	KTEST_EXPECT(good.root.child == nullptr);
	amba_device_put(dev);

	// A window that does not fit its parent is refused before anything else.
	dev = amba_device_alloc("ktest-amba", good.phys + 4096, 16);
	dev->peripheral_id = 0x00041010;
	KTEST_EXPECT_EQ(amba_device_add(dev, &good.root), -EBUSY);
	amba_device_put(dev);
}

namespace {

int probe_answer, probes, removes;
const amba_id_entry *probed_entry;
bool clock_held_in_probe;

int
fixture_probe(amba_device *dev, const amba_id_entry *id)
{
	probes++;
	probed_entry = id;
	clock_held_in_probe = dev->clock != nullptr;
	return probe_answer;
}

int
fixture_remove(amba_device *)
{
	removes++;
	return 0;
}

} // namespace

KTEST(amba, the_clock_is_held_only_while_a_driver_is_bound)
{
	fake_peripheral cell(0x00341011, AMBA_CID);
	amba_device *dev = cell.device("sys");
	KTEST_EXPECT_EQ(amba_device_add(dev, &cell.root), 0);

	static const amba_id_entry ids[] = {{0x00041011, 0x000fffff, nullptr}, {0, 0, nullptr}};
	static const int answers[] = {-EINVAL, 0};
	for (int answer : answers) {
		probe_answer = answer;
		probes = removes = 0;
		amba_driver drv = {};
		drv.drv.name = "ktest-amba";
		drv.probe = fixture_probe;
		drv.remove = fixture_remove;
		drv.ids = ids;
		KTEST_EXPECT_EQ(amba_driver_register(&drv), 0);
		KTEST_EXPECT_EQ(probes, 1);
		KTEST_EXPECT(probed_entry == &ids[0]);
		KTEST_EXPECT(clock_held_in_probe);
		KTEST_EXPECT_EQ(dev->clock != nullptr, answer == 0);
		KTEST_EXPECT_EQ(dev->dev.driver == &drv.drv, answer == 0);
		amba_driver_unregister(&drv);
		KTEST_EXPECT_EQ(removes, answer == 0 ? 1 : 0);
		KTEST_EXPECT(dev->clock == nullptr);
	}
	amba_device_unregister(dev);
}

KTEST(amba, the_board_uart_identifies_itself_from_its_registers)
{
	// The UART's whole 4 KiB register block under a private root, so that the board's
	// own claim of its first 16 bytes is not in the way; "sys" names a clock the board
	// knows.
	resource root = {0x1e400000, 0x1e400fff, "ktest-uart", IORESOURCE_MEM};
	amba_device *dev = amba_device_alloc("sys", 0x1e400000, 0x1000);
	KTEST_EXPECT_EQ(amba_device_add(dev, &root), 0);
	KTEST_EXPECT_EQ(dev->peripheral_id, 0x00041010u);
	amba_device_unregister(dev);
	KTEST_EXPECT(root.child == nullptr);
}

KTEST(amba, the_board_uart_is_registered_with_its_preset_id)
{
	amba_device *uart = amba_find_device("apb:uart0", nullptr, 0x00041010, 0x000fffff);
	KTEST_ASSERT(uart != nullptr);
	KTEST_EXPECT_EQ(uart->peripheral_id, 0x00041010u);
	KTEST_EXPECT(uart->window.start == 0x1e400000 && uart->window.end == 0x1e40003f);
	KTEST_EXPECT(uart->window.parent == &iomem_resource);
	KTEST_EXPECT_EQ(uart->irqs[0], 6u);
	KTEST_EXPECT_EQ(uart->irqs[1], 0u);
	KTEST_EXPECT(amba_find_device("apb:uart0", nullptr, 0x00041010, 0xffffffff) == uart);
	amba_device_put(uart);
	amba_device_put(uart);
	KTEST_EXPECT(amba_find_device(nullptr, nullptr, 0x00099999, 0xffffffff) == nullptr);
}

} // namespace kernel
