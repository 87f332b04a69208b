// Access-control set-up over a fake bus holding a root port (01.0) and the PCH's LPC
// function (31.0) whose root-complex base points at the "card" fixture's memory BAR,
// which stands in for the root-complex registers.
#include <asm/mm/io.h>
#include <asm/mm/ioremap.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "acs.h"
#include "../pci.h"

namespace kernel {

namespace {

struct acs_bed {
	u8 port[256], lpc[256];
	unsigned reads;
	pci_bus bus;
	pci_dev dev;
};
acs_bed ab;

u8 *
space_of(unsigned devfn)
{
	return devfn == PCI_DEVFN(31, 0) ? ab.lpc : ab.port;
}

int
acs_read(pci_bus *, unsigned devfn, int where, int size, u32 *val)
{
	ab.reads++;
	*val = 0;
	memcpy(val, &space_of(devfn)[where & 0xff], size_t(size));
	return 0;
}

int
acs_write(pci_bus *, unsigned devfn, int where, int size, u32 val)
{
	memcpy(&space_of(devfn)[where & 0xff], &val, size_t(size));
	return 0;
}

pci_config_accessors acs_ops = {acs_read, acs_write};

u32
get32(const u8 *space, int where)
{
	u32 v;
	memcpy(&v, &space[where], 4);
	return v;
}

// A root port (PCI Express type 4) with the given identifiers; base is the LPC function's
// root-complex base register.
pci_dev *
acs_fresh(u16 vendor, u16 device, u16 pcie_flags, u32 base)
{
	memset(&ab, 0, sizeof ab);
	list_init(&ab.bus.devices);
	list_init(&ab.bus.children);
	ab.bus.ops = &acs_ops;
	ab.dev.bus = &ab.bus;
	ab.dev.devfn = PCI_DEVFN(1, 0);
	ab.dev.vendor = vendor;
	ab.dev.device = device;
	ab.dev.pcie_cap = 0x40;
	ab.dev.pcie_flags_reg = pcie_flags;
	static char name[] = "0000:00:01.0";
	ab.dev.dev.kobj.name = name;
	memcpy(&ab.lpc[0xf0], &base, 4);
	return &ab.dev;
}

// The stand-in for the root-complex registers: the card's BAR 0, enabled.
pci_dev *
rcba_card()
{
	pci_dev *card = pci_get_domain_bus_and_slot(0, 0, PCI_DEVFN(1, 0));
	if (card && pci_enable_device(card)) {
		pci_dev_put(card);
		return nullptr;
	}
	return card;
}

} // namespace

// The 96 PCH root ports: the ranges, and only the even ids of 0x1d10-0x1d1e.
KTEST(pci_acs, the_intel_pch_root_port_list_has_96_ids)
{
	unsigned n = 0;
	for (u32 id = 0; id <= 0xffff; id++)
		n += pci_intel_pch_acs_port(u16(id));
	KTEST_EXPECT_EQ(n, 96u);
	static const struct {
		u16 id;
		bool in;
	} rows[] = {
		{0x3b42, true}, {0x3b41, false}, {0x3b51, true}, {0x3b52, false},
		{0x9c1b, true}, {0x9c1c, false}, {0x9c90, true}, {0x1d10, true},
		{0x1d11, false}, {0x1d1e, true}, {0x1d1f, false}, {0x8c1f, true},
	};
	for (const auto &row : rows)
		KTEST_EXPECT_EQ(pci_intel_pch_acs_port(row.id), row.in);
}

// Only a requested set-up does anything; then the PCH method runs for a listed root port
// and nothing else: peer decodes off, the bus-number check on, the quirk flag set.
KTEST(pci_acs, requested_set_up_enables_the_pch_root_port_workaround)
{
	// The card is there when the suite runs alone with its fixture; a run of every suite
	// boots without it.
	pci_dev *card = rcba_card();
	if (!card) {
		KTEST_EXPECT(!ktest_named_alone("pci_acs"));
		return;
	}
	u32 bar = pci_resource_start(card, 0);
	auto *regs = static_cast<u8 *>(ioremap_nocache(bar, 0x2000));
	static const struct {
		u16 vendor, device, flags;
		u32 base_bits, bspr, updcr;
		bool enabled;
		u32 updcr_after;
		const char *message;
	} rows[] = {
		// A listed root port: the peer decodes go, the check is turned on.
		{0x8086, 0x1c10, 0x0042, 1, 0x000, 0x0000ff3f, true, 0x0000ff00,
		 "Disabling UPDCR peer decodes"},
		// Peer decodes already blocked: the register is left alone.
		{0x8086, 0x1d12, 0x0042, 1, 0x300, 0x0000003f, true, 0x0000003f,
		 "Enabling MPC IRBNCE"},
		// The base register is off: a warning and no flag.
		{0x8086, 0x1c10, 0x0042, 0, 0x000, 0x0000003f, false, 0x0000003f,
		 "Failed to enable Intel PCH ACS quirk"},
		// Not a root port, not listed, not Intel: nothing at all.
		{0x8086, 0x1c10, 0x0062, 1, 0x000, 0x0000003f, false, 0x0000003f, nullptr},
		{0x8086, 0x1d11, 0x0042, 1, 0x000, 0x0000003f, false, 0x0000003f, nullptr},
		{0x10de, 0x1c10, 0x0042, 1, 0x000, 0x0000003f, false, 0x0000003f, nullptr},
	};
	for (const auto &row : rows) {
		pci_dev *dev = acs_fresh(row.vendor, row.device, row.flags, bar | row.base_bits);
		iowrite32(row.bspr, regs + 0x1104);
		iowrite32(row.updcr, regs + 0x1114);
		pci_acs_requested = false;
		pci_enable_acs(dev);
		KTEST_EXPECT_EQ(ab.reads, 0u);
		pci_request_acs();
		u32 mark = ktest_log_mark();
		pci_enable_acs(dev);
		pci_acs_requested = false;
		KTEST_EXPECT_EQ(bool(dev->dev_flags & PCI_DEV_FLAGS_ACS_ENABLED_QUIRK), row.enabled);
		KTEST_EXPECT_EQ(get32(ab.port, 0xd8), row.enabled ? 1u << 26 : 0u);
		KTEST_EXPECT_EQ(ioread32(regs + 0x1114), row.updcr_after);
		if (row.message)
			KTEST_EXPECT(ktest_logged_since(mark, row.message));
		KTEST_EXPECT_EQ(ktest_logged_since(mark, "ACS workaround enabled"), row.enabled);
	}
	iounmap(regs);
	pci_disable_device(card);
	pci_dev_put(card);
}

} // namespace kernel
