// Payload and read-request sizes over a fake hierarchy: a PCI Express root port on bus 0
// with two endpoints behind it on bus 1, each space in memory.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../pci.h"

namespace kernel {

namespace {

constexpr int cap = 0x40;

u8 spaces[3][256];		// the port, then the endpoints
unsigned mps_writes;

u8 *
space_of(pci_bus *bus, unsigned devfn)
{
	return spaces[bus->number ? 1 + (devfn >> 3) : 0];
}

int
tree_read(pci_bus *bus, unsigned devfn, int where, int size, u32 *val)
{
	*val = 0;
	memcpy(val, &space_of(bus, devfn)[where & 0xff], size_t(size));
	return 0;
}

int
tree_write(pci_bus *bus, unsigned devfn, int where, int size, u32 val)
{
	if ((where & ~3) == cap + 8)
		mps_writes++;
	memcpy(&space_of(bus, devfn)[where & 0xff], &val, size_t(size));
	return 0;
}

pci_config_accessors tree_ops = {tree_read, tree_write};

struct tree {
	pci_bus root, below;
	pci_dev port, ep[2];
};

tree t;

void
add(pci_dev *dev, pci_bus *bus, unsigned devfn, int type, u8 mpss, u16 devctl)
{
	dev->bus = bus;
	dev->devfn = devfn;
	dev->pcie_cap = cap;
	dev->pcie_flags_reg = u16(type << 4 | 2);
	dev->pcie_mpss = mpss;
	list_add_tail(&dev->bus_list, &bus->devices);
	memcpy(&space_of(bus, devfn)[cap + 8], &devctl, 2);
}

// The port takes 512 bytes, the endpoints 256 and 128; every device starts at 128 with
// 512-byte read requests.
void
fresh_tree()
{
	memset(&t, 0, sizeof t);
	memset(spaces, 0, sizeof spaces);
	mps_writes = 0;
	pci_bus *buses[] = {&t.root, &t.below};
	for (pci_bus *b : buses) {
		list_init(&b->devices);
		list_init(&b->children);
		b->ops = &tree_ops;
	}
	t.below.number = 1;
	t.below.parent = &t.root;
	t.below.self = &t.port;
	list_add_tail(&t.below.node, &t.root.children);
	add(&t.port, &t.root, 0, 4, 2, 0x2000);
	t.port.subordinate = &t.below;
	add(&t.ep[0], &t.below, 0, 0, 1, 0x2000);
	add(&t.ep[1], &t.below, 8, 0, 0, 0x2000);
}

struct policy_guard {
	u32 saved = pcie_bus_config;
	explicit policy_guard(u32 p) { pcie_bus_config = p; }
	~policy_guard() { pcie_bus_config = saved; }
};

} // namespace

KTEST(pcie_mps, sizes_are_checked_against_the_device)
{
	fresh_tree();
	KTEST_EXPECT_EQ(pcie_set_mps(&t.ep[1], 256), -EINVAL);	// supports 128 only
	KTEST_EXPECT_EQ(pcie_set_mps(&t.ep[0], 384), -EINVAL);
	KTEST_EXPECT_EQ(pcie_set_mps(&t.ep[0], 64), -EINVAL);
	KTEST_EXPECT_EQ(mps_writes, 0u);
	KTEST_EXPECT_EQ(pcie_set_mps(&t.ep[0], 256), 0);
	KTEST_EXPECT_EQ(pcie_get_mps(&t.ep[0]), 256);
	KTEST_EXPECT_EQ(pcie_get_readrq(&t.ep[0]), 512);
	KTEST_EXPECT_EQ(pcie_set_readrq(&t.ep[0], 8192), -EINVAL);
	{
		policy_guard p(2);
		KTEST_EXPECT_EQ(pcie_set_readrq(&t.ep[0], 4096), 0);
		KTEST_EXPECT_EQ(pcie_get_readrq(&t.ep[0]), 256);	// lowered to the payload
	}
	KTEST_EXPECT_EQ(pcie_set_readrq(&t.ep[0], 4096), 0);
	KTEST_EXPECT_EQ(pcie_get_readrq(&t.ep[0]), 4096);
}

// Each policy's result for the port and both endpoints.
KTEST(pcie_mps, policies_set_the_hierarchy)
{
	static const struct {
		u32 policy;
		bool hotplug_port;	// the endpoint 1 slot is a hot-plug downstream port
		int port, ep0, ep1, ep0_rq;
	} rows[] = {
		{0, false, 128, 128, 128, 512},		// tune-off: compare only
		{1, false, 128, 128, 128, 512},		// safe: the smallest supported (ep1: 128)
		{2, false, 512, 256, 128, 256},		// perf: each its own, capped by the port
		{3, false, 128, 128, 128, 512},		// peer-to-peer: 128 everywhere
	};
	for (const auto &row : rows) {
		fresh_tree();
		policy_guard p(row.policy);
		pcie_bus_configure_settings(&t.below);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.port), row.port);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.ep[0]), row.ep0);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.ep[1]), row.ep1);
		KTEST_EXPECT_EQ(pcie_get_readrq(&t.ep[0]), row.ep0_rq);
		if (row.policy == 0)
			KTEST_EXPECT_EQ(mps_writes, 0u);
	}
	// Safe with both endpoints able to take 256: they get it, unless a hot-plug
	// downstream port sits below, which forces 128 for the whole hierarchy.
	fresh_tree();
	t.ep[1].pcie_mpss = 1;
	{
		policy_guard p(1);
		pcie_bus_configure_settings(&t.below);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.port), 256);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.ep[1]), 256);
		fresh_tree();
		t.ep[1].pcie_mpss = 1;
		t.ep[1].pcie_flags_reg = u16(6 << 4 | 2);
		t.ep[1].is_hotplug_bridge = true;
		pcie_bus_configure_settings(&t.below);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.port), 128);
		KTEST_EXPECT_EQ(pcie_get_mps(&t.ep[0]), 128);
	}
	// Nothing for a bus without a PCI Express bridge.
	fresh_tree();
	t.port.pcie_cap = 0;
	policy_guard p(3);
	pcie_bus_configure_settings(&t.below);
	KTEST_EXPECT_EQ(mps_writes, 0u);
}

} // namespace kernel
