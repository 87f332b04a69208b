// The UHCI check over registers in memory, and the AMD chipset state on a board without
// AMD chipsets: the generation table, the users of the PLL workaround.
#include <kernel/device/pci.h>
#include <kernel/ktest.h>
#include <kernel/usb/pci_quirks.h>
#include <lib/string.h>

namespace kernel {

namespace {

u8 cfg[256];
unsigned cfg_writes;

int
u_read(pci_bus *, unsigned, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &cfg[where & 0xff], size_t(size));
	return 0;
}

int
u_write(pci_bus *, unsigned, int where, int size, u32 val)
{
	cfg_writes++;
	memcpy(&cfg[where & 0xff], &val, size_t(size));
	return 0;
}

pci_config_accessors u_ops = {u_read, u_write};
pci_root_bridge u_root;
pci_bus u_bus;
pci_dev u_dev;

pci_dev *
uhci(u16 legsup)
{
	memset(cfg, 0, sizeof cfg);
	memset(&u_root, 0, sizeof u_root);
	memset(&u_bus, 0, sizeof u_bus);
	memset(&u_dev, 0, sizeof u_dev);
	cfg_writes = 0;
	u_bus.ops = &u_ops;
	u_bus.bridge = &u_root.dev;
	u_root.bus = &u_bus;
	u_dev.bus = &u_bus;
	static char name[] = "0000:00:0d.0";
	u_dev.dev.kobj.name = name;
	memcpy(&cfg[0xc0], &legsup, 2);
	return &u_dev;
}

u16
legsup()
{
	u16 v;
	memcpy(&v, &cfg[0xc0], 2);
	return v;
}

} // namespace

// What firmware may have left running gets a reset; a controller as the system leaves it
// (stopped, configured, global suspend, only the resume interrupt) is left alone.
KTEST(usb_handoff, uhci_is_reset_only_when_firmware_may_have_used_it)
{
	struct row {
		u16 legsup, cmd, intr;
		int reset;
	} rows[] = {
		{0x0000, 0x0048, 0x0002, 0}, {0x0000, 0x0048, 0x0000, 0}, {0x2000, 0x0048, 0x0002, 1},
		{0x0010, 0x0048, 0x0000, 1}, {0x5040, 0x0048, 0x0000, 0}, {0x0000, 0x0049, 0x0000, 1},
		{0x0000, 0x0040, 0x0000, 1}, {0x0000, 0x0008, 0x0000, 1}, {0x0000, 0x0048, 0x0004, 1},
	};
	for (const row &r : rows) {
		pci_dev *dev = uhci(r.legsup);
		alignas(4) u16 regs[4] = {r.cmd, 0, r.intr, 0};
		KTEST_EXPECT_EQ(uhci_check_and_reset_hc(dev, regs), r.reset);
		if (r.reset) {
			KTEST_EXPECT_EQ(legsup(), 0x8f00);
			KTEST_EXPECT_EQ(regs[0], 0);
			KTEST_EXPECT_EQ(regs[2], 0);
		} else {
			KTEST_EXPECT_EQ(cfg_writes, 0u);
			KTEST_EXPECT_EQ(regs[0], r.cmd);
		}
	}
}

KTEST(usb_handoff, amd_generations_follow_the_smbus_revision)
{
	struct row {
		u16 vendor, device;
		u8 revision;
		int gen;
	} rows[] = {
		{0x1002, 0x4385, 0x10, 1}, {0x1002, 0x4385, 0x1f, 1}, {0x1002, 0x4385, 0x30, 2},
		{0x1002, 0x4385, 0x3f, 2}, {0x1002, 0x4385, 0x40, 3}, {0x1002, 0x4385, 0x4f, 3},
		{0x1002, 0x4385, 0x20, 7}, {0x1002, 0x4385, 0x50, 7}, {0x1022, 0x780b, 0x11, 4},
		{0x1022, 0x780b, 0x14, 4}, {0x1022, 0x780b, 0x15, 5}, {0x1022, 0x780b, 0x18, 5},
		{0x1022, 0x780b, 0x39, 6}, {0x1022, 0x780b, 0x3a, 6}, {0x1022, 0x780b, 0x3b, 7},
		{0x1022, 0x780b, 0x10, 7}, {0x8086, 0x4385, 0x10, 0}, {0x1022, 0x4385, 0x10, 0},
	};
	for (const row &r : rows)
		KTEST_EXPECT_EQ(usb_amd_generation(r.vendor, r.device, r.revision), r.gen);
}

// No AMD chipset here: every query is false, and the PLL users are still counted.
KTEST(usb_handoff, without_amd_chipsets_every_query_is_false)
{
	KTEST_EXPECT_EQ(usb_amd_find_chipset_info(), 0);
	KTEST_EXPECT_EQ(usb_hcd_amd_remote_wakeup_quirk(nullptr), 0);
	KTEST_EXPECT(!usb_amd_hang_symptom_quirk());
	KTEST_EXPECT(!usb_amd_prefetch_quirk());
	usb_amd_quirk_pll_disable();
	usb_amd_quirk_pll_disable();
	usb_amd_quirk_pll_enable();
	KTEST_EXPECT_EQ(usb_amd_pll_users(), 1);	// still held by one caller
	usb_amd_quirk_pll_enable();
	KTEST_EXPECT_EQ(usb_amd_pll_users(), 0);
	for (int i = 0; i < 4; i++)	// one user for each query above
		usb_amd_dev_put();
	KTEST_EXPECT_EQ(usb_amd_find_chipset_info(), 0);
	usb_amd_dev_put();
}

} // namespace kernel
