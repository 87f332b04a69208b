// The PCI layer over a fake host: one function's configuration space in memory behind the
// accessors, a root bus with the board's two windows, and tables of the edge cases.
#include <kernel/device/devres.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "pci.h"
#include "../../arch/mips/pci/pci_host.h"

namespace kernel {

namespace {

// A function whose BAR registers keep only the bits above their size mask, like hardware;
// every other register is plain storage. Accesses are counted.
struct fake_function {
	u8 space[256];
	u32 bar_mask[7];	// BARs 0-5 and the ROM: the address bits that stick
	bool is_bar[7];		// else the register is plain storage
	int result;		// what the accessors return
	unsigned reads, writes;
};

fake_function fake;

u32
load(int where, int size)
{
	u32 v = 0;
	memcpy(&v, &fake.space[where & 0xff], size_t(size));
	return v;
}

int
bar_index(int where)
{
	if (where >= 0x10 && where < 0x28)
		return (where - 0x10) / 4;
	return where == 0x30 ? 6 : -1;
}

int
fake_read(pci_bus *, unsigned, int where, int size, u32 *val)
{
	fake.reads++;
	*val = load(where, size);
	return fake.result;
}

int
fake_write(pci_bus *, unsigned, int where, int size, u32 val)
{
	fake.writes++;
	int bar = bar_index(where & ~3);
	if (bar >= 0 && fake.is_bar[bar] && size == 4) {
		u32 keep = load(where, 4) & ~fake.bar_mask[bar];
		val = keep | (val & fake.bar_mask[bar]);
	}
	memcpy(&fake.space[where & 0xff], &val, size_t(size));
	return fake.result;
}

pci_config_accessors fake_ops = {fake_read, fake_write};

resource fake_mem = {0x16000000, 0x1dffffff, "fake", IORESOURCE_MEM};
resource fake_io = {0x12600000, 0x127fffff, "fake", IORESOURCE_IO};

struct fake_host {
	board_pci_controller controller;
	pci_root_bridge bridge;
	bridge_window_entry windows[2];
	pci_bus bus;
	pci_dev dev;
};

fake_host host;

pci_dev *
fresh_device()
{
	memset(&fake, 0, sizeof fake);
	memset(&host, 0, sizeof host);
	list_init(&host.bridge.windows);
	host.windows[0] = {{}, &fake_mem, 0};
	host.windows[1] = {{}, &fake_io, 0};
	list_add_tail(&host.windows[0].link, &host.bridge.windows);
	list_add_tail(&host.windows[1].link, &host.bridge.windows);
	list_init(&host.bus.devices);
	list_init(&host.bus.children);
	list_init(&host.bus.resources);
	host.bus.ops = &fake_ops;
	host.controller.mem_resource = &fake_mem;
	host.controller.io_resource = &fake_io;
	host.bus.sysdata = &host.controller;
	host.bus.bridge = &host.bridge.dev;
	host.bridge.bus = &host.bus;
	host.dev.bus = &host.bus;
	host.dev.mmio_always_on = true;	// no command-register traffic in the counts
	static char name[] = "0000:00:01.0";
	host.dev.dev.kobj.name = name;
	return &host.dev;
}

void
set16(int where, u16 v)
{
	memcpy(&fake.space[where], &v, 2);
}

void
set32(int where, u32 v)
{
	memcpy(&fake.space[where], &v, 4);
}

} // namespace

KTEST(pci, result_codes_become_error_numbers_and_misaligned_reads_touch_nothing)
{
	static const struct {
		int code, err;
	} table[] = {
		{0, 0}, {0x81, -ENOENT}, {0x83, -ENOTTY}, {0x86, -ENODEV}, {0x87, -EFAULT},
		{0x88, -EIO}, {0x89, -ENOSPC}, {0x82, -ERANGE}, {0x84, -ERANGE}, {0x8a, -ERANGE},
		{-5, -5},
	};
	for (const auto &row : table)
		KTEST_EXPECT_EQ(pcibios_err_to_errno(row.code), row.err);
	pci_dev *dev = fresh_device();
	u16 w = 0x1234;
	KTEST_EXPECT_EQ(pci_bus_read_config_word(dev->bus, 0, 3, &w), PCIBIOS_BAD_REGISTER_NUMBER);
	KTEST_EXPECT_EQ(w, 0x1234);
	KTEST_EXPECT_EQ(pci_user_read_config_word(dev, 3, &w), -EINVAL);
	KTEST_EXPECT_EQ(fake.reads, 0u);
	u32 d;
	fake.result = 0x86;
	KTEST_EXPECT_EQ(pci_user_read_config_dword(dev, 0, &d), -ENODEV);
	fake.result = 0x84;
	KTEST_EXPECT_EQ(pci_user_read_config_dword(dev, 0, &d), -ERANGE);
}

KTEST(pci, express_registers_a_port_lacks_read_zero_without_an_access)
{
	pci_dev *dev = fresh_device();
	dev->pcie_cap = 0x60;
	dev->pcie_flags_reg = 10 << 4 | 2;	// root-complex event collector, version 2
	u32 d = 1;
	u16 w = 1;
	KTEST_EXPECT_EQ(pcie_capability_read_word(dev, 12, &w), 0);
	KTEST_EXPECT_EQ(w, 0);
	KTEST_EXPECT_EQ(fake.reads, 0u);
	dev->pcie_flags_reg = 6 << 4 | 1;	// downstream port without a slot
	KTEST_EXPECT_EQ(pcie_capability_read_word(dev, 26, &w), 0);
	KTEST_EXPECT_EQ(w, 0x40);
	KTEST_EXPECT_EQ(pcie_capability_read_dword(dev, 24, &d), 0);
	KTEST_EXPECT_EQ(d, 0x00400000u);
	KTEST_EXPECT_EQ(pcie_capability_read_word(dev, 3, &w), -EINVAL);
	dev->pcie_cap = 0;
	KTEST_EXPECT_EQ(pcie_capability_clear_and_set_word(dev, 8, 0, 1), 0);
	KTEST_EXPECT_EQ(fake.writes, 0u);
}

KTEST(pci, capability_walks_end_on_loops_and_need_the_list_bit)
{
	pci_dev *dev = fresh_device();
	fake.space[PCI_CAPABILITY_LIST] = 0x40;
	fake.space[0x40] = PCI_CAP_ID_PM;
	fake.space[0x41] = 0x40;	// points back at itself
	KTEST_EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_PM), 0);	// no list bit
	set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
	KTEST_EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_PM), 0x40);
	unsigned before = fake.reads;
	KTEST_EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_MSI), 0);
	KTEST_EXPECT(fake.reads - before <= 2 + 2 * 48);
	dev->cfg_size = 256;
	KTEST_EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI), 0);
	fake.space[0x41] = 0x48;
	fake.space[0x48] = PCI_CAP_ID_PCIX;
	set32(0x4c, 0);	// status allows 512 bytes only
	KTEST_EXPECT_EQ(pcix_set_mmrbc(dev, 1024), -E2BIG);
	KTEST_EXPECT_EQ(pcix_set_mmrbc(dev, 3000), -EINVAL);
}

KTEST(pci, bars_size_from_the_bits_that_stick)
{
	static const struct {
		u32 mask;		// writable address bits of BAR 0
		u32 type;		// its read-only low bits
		u32 flags, size;	// the resource's type bits and size (0: absent)
	} table[] = {
		{0xfff00000, 0x0, IORESOURCE_MEM, 0x100000},
		{0xffffff00, 0x1, IORESOURCE_IO, 0x100},	// reads back 0xffffff01
		{0xfffffff0, 0x8, IORESOURCE_MEM | IORESOURCE_PREFETCH, 16},
		{0x0, 0x0, 0, 0},				// reads back 0: absent
	};
	for (const auto &row : table) {
		pci_dev *dev = fresh_device();
		set32(0x10, row.type);
		fake.bar_mask[0] = row.mask;
		fake.is_bar[0] = true;
		pci_size_bar(dev, false, &dev->res[0], 0x10);
		KTEST_EXPECT_EQ(dev->res[0].flags & (IORESOURCE_TYPE_BITS | IORESOURCE_PREFETCH),
				row.flags);
		if (row.size)
			KTEST_EXPECT_EQ(resource_size(&dev->res[0]), row.size);
	}
	// 8 GiB of 64-bit BAR: refused, both registers consumed.
	pci_dev *dev = fresh_device();
	set32(0x10, 0xc);
	fake.bar_mask[0] = 0;
	fake.bar_mask[1] = 0xfffffffe;
	fake.is_bar[0] = fake.is_bar[1] = true;
	KTEST_EXPECT_EQ(pci_size_bar(dev, false, &dev->res[0], 0x10), 1);
	KTEST_EXPECT(dev->res[0].flags & IORESOURCE_UNSET);
	KTEST_EXPECT(dev->res[0].flags & IORESOURCE_DISABLED);
	// An enabled ROM reading back 0xfffff801: 2 KiB, read-only, with the enable flag.
	dev = fresh_device();
	set32(0x30, 0x16000001);
	fake.bar_mask[6] = 0xfffff800;
	fake.is_bar[6] = true;
	pci_read_bars(dev, 0, 0x30);
	resource *rom = &dev->res[PCI_ROM_RESOURCE];
	KTEST_EXPECT_EQ(resource_size(rom), 0x800u);
	KTEST_EXPECT(rom->flags & IORESOURCE_READONLY);
	KTEST_EXPECT(rom->flags & IORESOURCE_ROM_ENABLE);
	KTEST_EXPECT_EQ(rom->start, 0x16000000u);
}

KTEST(pci, a_bridge_window_packs_4k_and_16m_into_24m_aligned_8m)
{
	// The bus behind a bridge with one 4 KiB and one 16 MiB memory BAR.
	pci_dev *bridge = fresh_device();
	bridge->class_ = PCI_CLASS_BRIDGE_PCI << 8;
	static pci_bus child;
	static pci_dev a, b;
	memset(&child, 0, sizeof child);
	memset(&a, 0, sizeof a);
	memset(&b, 0, sizeof b);
	list_init(&child.devices);
	list_init(&child.children);
	list_init(&child.resources);
	child.parent = bridge->bus;
	child.self = bridge;
	child.ops = &fake_ops;
	for (unsigned i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		child.resource[i] = &bridge->res[PCI_BRIDGE_RESOURCES + i];
	a.res[0] = {0, 0xfff, "a", IORESOURCE_MEM | IORESOURCE_SIZEALIGN};
	b.res[0] = {0, 0xffffff, "b", IORESOURCE_MEM | IORESOURCE_SIZEALIGN};
	list_add_tail(&a.bus_list, &child.devices);
	list_add_tail(&b.bus_list, &child.devices);
	pci_bus_size_windows(&child, nullptr);
	resource *win = &bridge->res[PCI_BRIDGE_RESOURCES + 1];
	KTEST_EXPECT_EQ(resource_size(win), 24u << 20);
	KTEST_EXPECT_EQ(win->start, 8u << 20);	// the alignment, held in the start
	KTEST_EXPECT(win->flags & IORESOURCE_STARTALIGN);
}

KTEST(pci, boot_option_words_match_whole_or_by_prefix)
{
	char text[64];
	auto run = [&](const char *words) {
		strlcpy(text, words, sizeof text);
		return pci_boot_option(text);
	};
	int saved_realloc = realloc_choice;
	u32 saved_hpmem = hotplug_mem_reserve;
	u8 saved_ari = pci_ari_disabled;
	u32 mark = ktest_log_mark();
	realloc_choice = -1;
	KTEST_EXPECT_EQ(run("reallocx"), 0);
	KTEST_EXPECT_EQ(realloc_choice, 2);
	KTEST_EXPECT_EQ(run("realloc=off,hpmemsize=8M"), 0);
	KTEST_EXPECT_EQ(realloc_choice, 0);
	KTEST_EXPECT_EQ(hotplug_mem_reserve, 0x800000u);
	KTEST_EXPECT_EQ(run("nomsix"), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "PCI: Unknown option `nomsix'"));
	KTEST_EXPECT_EQ(run(",,noari"), 0);
	KTEST_EXPECT_EQ(pci_ari_disabled, 1);
	KTEST_EXPECT_EQ(run("hpmemsize=99999999999999999999"), 0);	// no crash, some value
	realloc_choice = saved_realloc;
	hotplug_mem_reserve = saved_hpmem;
	pci_ari_disabled = saved_ari;
}

KTEST(pci, quirk_records_match_by_shifted_class_and_wildcards)
{
	pci_dev *dev = fresh_device();
	dev->vendor = 0x1234;
	dev->device = 0x5678;
	dev->class_ = 0x060001;	// a host bridge with a programming interface
	dev->mmio_always_on = false;
	pci_fixup_device(pci_fixup_early, dev);
	KTEST_EXPECT(dev->mmio_always_on);	// the class-wide record, class shifted by 8
	dev->vendor = 0x104c;
	dev->device = 0xb800;
	dev->class_ = 0x030000;
	pci_fixup_device(pci_fixup_early, dev);
	KTEST_EXPECT_EQ(dev->class_, 0x030000u);	// that record wants class 0 exactly
	dev->class_ = 0;
	pci_fixup_device(pci_fixup_early, dev);
	KTEST_EXPECT_EQ(dev->class_, 0x040000u);
	u8 done = pci_final_fixups_done;
	pci_final_fixups_done = 0;
	unsigned before = fake.reads;
	pci_fixup_device(pci_fixup_final, dev);
	pci_fixup_device(8, dev);
	KTEST_EXPECT_EQ(fake.reads, before);
	pci_final_fixups_done = done;
}

KTEST(pci, enables_count_and_the_last_disable_clears_bus_mastering)
{
	pci_dev *dev = fresh_device();
	dev->res[0] = {0x16000000, 0x160fffff, "bar", IORESOURCE_MEM};
	KTEST_EXPECT_EQ(pci_enable_device(dev), 0);
	KTEST_EXPECT_EQ(pci_enable_device(dev), 0);
	pci_set_master(dev);
	pci_disable_device(dev);
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	KTEST_EXPECT_EQ(cmd & (PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER),
			PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	KTEST_EXPECT_EQ(fake.space[PCI_LATENCY_TIMER], 64);
	pci_disable_device(dev);
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	KTEST_EXPECT_EQ(cmd & PCI_COMMAND_MASTER, 0);
}

KTEST(pci, a_failed_region_request_releases_the_ones_before_it)
{
	pci_dev *dev = fresh_device();
	KTEST_ASSERT(request_mem_region(0x3e003000, 0x1000, "taken"));
	for (int i = 0; i < 3; i++)
		dev->res[i] = {0x3e000000 + u32(i) * 0x1000, 0x3e000fff + u32(i) * 0x1000, "bar",
			       IORESOURCE_MEM};
	dev->res[3] = {0x3e003000, 0x3e003fff, "bar", IORESOURCE_MEM};
	KTEST_EXPECT_EQ(pci_request_regions(dev, "t"), -EBUSY);
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(__check_region(&iomem_resource, dev->res[i].start, 0x1000), 0);
	release_mem_region(0x3e003000, 0x1000);
}

namespace {

// Three functions on the fake root bus with one 16 KiB memory window of its own.
struct assignment_bed {
	resource window = {0x3e000000, 0x3e003fff, "window", IORESOURCE_MEM};
	pci_dev devs[3];
	char names[3][16];
};

assignment_bed bed;

void
bed_setup(const u32 (&sizes)[3])
{
	fresh_device();
	memset(bed.devs, 0, sizeof bed.devs);
	bed.window = {0x3e000000, 0x3e003fff, "window", IORESOURCE_MEM};
	host.bus.resource[0] = &bed.window;
	for (int i = 0; i < 3; i++) {
		pci_dev &d = bed.devs[i];
		d.bus = &host.bus;
		d.class_ = 0xff0000;
		d.mmio_always_on = true;
		memcpy(bed.names[i], "0000:00:0X.0", 13);
		bed.names[i][9] = char('1' + i);
		d.dev.kobj.name = bed.names[i];
		d.res[0] = {0, sizes[i] - 1, "bar", IORESOURCE_MEM | IORESOURCE_SIZEALIGN};
		list_add_tail(&d.bus_list, &host.bus.devices);
	}
}

void
bed_teardown()
{
	for (pci_dev &d : bed.devs)
		if (d.res[0].parent)
			(void)release_resource(&d.res[0]);
}

} // namespace

KTEST(pci, a_bus_is_assigned_largest_alignment_first_in_arrival_order)
{
	bed_setup({0x1000, 0x2000, 0x1000});
	pci_bus_assign_resources(&host.bus);
	KTEST_EXPECT_EQ(bed.devs[1].res[0].start, 0x3e000000u);
	KTEST_EXPECT_EQ(bed.devs[0].res[0].start, 0x3e002000u);
	KTEST_EXPECT_EQ(bed.devs[2].res[0].start, 0x3e003000u);
	bed_teardown();
}

KTEST(pci, the_root_pass_retries_only_with_realloc_and_says_so_when_undecided)
{
	int saved = realloc_choice;
	static const struct {
		int choice;
		bool message;
	} table[] = {{-1, true}, {0, false}, {2, false}};
	for (const auto &row : table) {
		bed_setup({0x8000, 0x1000, 0x1000});	// the first cannot fit
		realloc_choice = row.choice;
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(pci_root_bus_assign_all(&host.bus), 1u);	// no bridges: depth 0
		KTEST_EXPECT_EQ(ktest_logged_since(mark, "try booting with pci=realloc"), row.message);
		KTEST_EXPECT(!bed.devs[0].res[0].flags);	// reset after the failure
		KTEST_EXPECT(bed.devs[1].res[0].parent && bed.devs[2].res[0].parent);
		bed_teardown();
	}
	realloc_choice = saved;
}

KTEST(pci, a_bar_is_mapped_once_and_the_managed_table_undoes_it)
{
	pci_dev *dev = fresh_device();
	const char *name = dev->dev.kobj.name;
	device_initialize(&dev->dev);	// the managed-resource list
	dev->dev.kobj.name = name;
	dev->res[0] = {0x3e000000, 0x3e000fff, "bar", IORESOURCE_MEM};
	void *first = pcim_iomap(dev, 0, 0);
	KTEST_EXPECT(first != nullptr);
	KTEST_EXPECT(pcim_iomap(dev, 0, 0) == nullptr);	// no second mapping of a BAR
	KTEST_EXPECT(pcim_iomap(dev, 1, 0) == nullptr);	// an empty BAR maps nothing
	KTEST_EXPECT_EQ(pcim_iomap_regions(dev, 1 << 1, "t"), -EINVAL);
	KTEST_EXPECT_EQ(pcim_iomap_table(dev)[0], first);
	KTEST_EXPECT_EQ(devres_drop_all(&dev->dev), 1);	// the table, which unmaps BAR 0
}

namespace {

// One ROM image at at: the signature, "PCIR" at 0x1c, its length in 512-byte blocks and
// whether it is the last.
void
rom_image(u8 *w, u32 at, u16 blocks, bool last)
{
	w[at] = 0x55;
	w[at + 1] = 0xaa;
	w[at + 0x18] = 0x1c;
	w[at + 0x19] = 0;
	memcpy(&w[at + 0x1c], "PCIR", 4);
	w[at + 0x2c] = u8(blocks);
	w[at + 0x2d] = u8(blocks >> 8);
	w[at + 0x31] = last ? 0x80 : 0;
}

} // namespace

// The walk stays inside the 8 KiB window and counts only whole images in it.
KTEST(pci, rom_images_count_only_whole_images_inside_the_window)
{
	static u8 w[8192];
	struct row {
		u16 first, second;		// blocks of two images; 0 for no second
		bool first_last;
		u8 bad_byte;			// a wrong first byte of the first image, else 0
		u16 pcir_at;			// the first image's data-structure offset, else 0x1c
		size_t size;
		bool invalid;			// "Invalid ROM contents" logged
	};
	const row table[] = {
		{1, 2, false, 0, 0x1c, 1536, false},	// two images, the second the last
		{1, 2, true, 0, 0x1c, 512, false},	// the first is the last
		{1, 0, false, 0, 0x1c, 512, true},	// then no signature: stop there
		{16, 0, false, 0, 0x1c, 8192, false},	// no last bit, runs to the end
		{32, 0, false, 0, 0x1c, 0, false},	// longer than the window
		{1, 0, false, 0, 0xfff0, 0, false},	// data structure past the window
		{1, 0, true, 0x54, 0x1c, 0, true},	// a wrong first byte
		{0, 0, true, 0, 0x1c, 0, false},	// a length of 0
	};
	pci_dev *dev = fresh_device();
	for (const row &r : table) {
		memset(w, 0, sizeof w);
		rom_image(w, 0, r.first, r.first_last);
		if (r.second)
			rom_image(w, 512u * r.first, r.second, true);
		if (r.bad_byte)
			w[0] = r.bad_byte;
		w[0x18] = u8(r.pcir_at);
		w[0x19] = u8(r.pcir_at >> 8);
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(pci_rom_image_size(dev, w, sizeof w), r.size);
		KTEST_EXPECT_EQ(ktest_logged_since(mark, "Invalid ROM contents"), r.invalid);
	}
}

// Tags and keywords are looked for inside the given length only.
KTEST(pci, vpd_tags_and_keywords_are_found_inside_the_data)
{
	const u8 data[] = {0x82, 3, 0, 'a', 'b', 'c',			// identifier string
			   0x90, 9, 0, 'P', 'N', 1, 'x', 'S', 'N', 2, '4', '2',	// read-only
			   0x11, 0,					// a small tag
			   0x78};					// end
	KTEST_EXPECT_EQ(pci_vpd_find_tag(data, 0, sizeof data, 0x82), 0);
	KTEST_EXPECT_EQ(pci_vpd_find_tag(data, 0, sizeof data, 0x90), 6);
	KTEST_EXPECT_EQ(pci_vpd_find_tag(data, 0, sizeof data, 0x10), 18);
	KTEST_EXPECT_EQ(pci_vpd_find_tag(data, 0, sizeof data, 0x91), -ENOENT);	// the end tag
	KTEST_EXPECT_EQ(pci_vpd_find_tag(data, 0, 7, 0x90), -ENOENT);	// its header is cut
	const u8 end_first[] = {0x78, 0x82, 0, 0};
	KTEST_EXPECT_EQ(pci_vpd_find_tag(end_first, 0, sizeof end_first, 0x82), -ENOENT);
	KTEST_EXPECT_EQ(pci_vpd_find_info_keyword(data, 9, 9, "SN"), 13);
	KTEST_EXPECT_EQ(pci_vpd_find_info_keyword(data, 9, 9, "PN"), 9);
	KTEST_EXPECT_EQ(pci_vpd_find_info_keyword(data, 9, 4, "SN"), -ENOENT);
	KTEST_EXPECT_EQ(pci_vpd_find_info_keyword(data, 9, 9, "RV"), -ENOENT);
}

} // namespace kernel
