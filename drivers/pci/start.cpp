// Start-up: the "pci" boot option with its comma-separated words, the device class
// "pci_bus" and the bus type at "postcore", and the final pass at the end of "fs" that
// applies the last fixups and settles the cache-line size drivers program.
#include <kernel/device/device_class.h>
#include <kernel/device/pci.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>
#include <lib/env.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>

#include "pci.h"

namespace kernel {

int pci_domains_supported = 1;
u8 pci_ari_disabled;
u32 cardbus_io_reserve = 256;
u32 cardbus_mem_reserve = 0x4000000;
u32 hotplug_io_reserve = 256;
u32 hotplug_mem_reserve = 0x200000;
u32 pcie_bus_config;
u32 pci_flags;
u8 pci_dfl_cache_line_size = 8;
u8 pci_cache_line_size;

namespace {

void
realloc_option(const char *text)
{
	if (!strncmp(text, "off", 3))
		realloc_choice = 0;
	else if (!strncmp(text, "on", 2))
		realloc_choice = 2;
}

__init u32
size_value(const char *text)
{
	char *end;
	return u32(memparse(text, &end));
}

// One word of the option; false when it is not one of ours.
bool
pci_option_word(char *str)
{
	if (!strcmp(str, "nomsi") || !strcmp(str, "noaer"))
		return true;
	if (!strncmp(str, "realloc=", 8)) {
		realloc_option(str + 8);
	} else if (!strncmp(str, "realloc", 7)) {
		realloc_choice = 2;
	} else if (!strcmp(str, "nodomains")) {
		pci_domains_supported = 0;
	} else if (!strncmp(str, "noari", 5)) {
		pci_ari_disabled = 1;
	} else if (!strncmp(str, "cbiosize=", 9)) {
		cardbus_io_reserve = size_value(str + 9);
	} else if (!strncmp(str, "cbmemsize=", 10)) {
		cardbus_mem_reserve = size_value(str + 10);
	} else if (!strncmp(str, "resource_alignment=", 19)) {
		strlcpy(pci_resource_alignment_text, str + 19, sizeof pci_resource_alignment_text);
	} else if (!strncmp(str, "ecrc=", 5)) {
	} else if (!strncmp(str, "hpiosize=", 9)) {
		hotplug_io_reserve = size_value(str + 9);
	} else if (!strncmp(str, "hpmemsize=", 10)) {
		hotplug_mem_reserve = size_value(str + 10);
	} else if (!strncmp(str, "pcie_bus_tune_off", 17)) {
		pcie_bus_config = 0;
	} else if (!strncmp(str, "pcie_bus_safe", 13)) {
		pcie_bus_config = 1;
	} else if (!strncmp(str, "pcie_bus_perf", 13)) {
		pcie_bus_config = 2;
	} else if (!strncmp(str, "pcie_bus_peer2peer", 18)) {
		pcie_bus_config = 3;
	} else if (!strncmp(str, "pcie_scan_all", 13)) {
		pci_flags |= PCI_SCAN_ALL_PCIE_DEVS;
	} else {
		return false;
	}
	return true;
}

__init int
pci_option(char *text)
{
	return pci_boot_option(text);
}

void
pci_bus_device_release(device *dev)
{
	pci_bus *bus = to_pci_bus(dev);
	put_device(bus->bridge);
	pci_bus_clear_resources(bus);
	kfree(bus);
}

__init int
pci_bus_class_setup()
{
	return class_register(&pcibus_class);
}
postcore_initcall(pci_bus_class_setup);

__init int
pci_bus_type_init()
{
	if (int err = bus_register(&pci_bus_type))
		return err;
	return pci_bus_files_init();
}
postcore_initcall(pci_bus_type_init);

__init int
pci_final_pass()
{
	if (pci_cache_line_size)
		printk(KERN_DEBUG "PCI: CLS %u bytes\n", unsigned(pci_cache_line_size) << 2);
	pci_final_fixups_done = 1;
	u8 cls = 0;
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		pci_fixup_device(pci_fixup_final, dev);
		if (pci_cache_line_size)
			continue;
		u8 tmp;
		pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &tmp);
		if (!tmp || cls == tmp)
			continue;
		if (!cls) {
			cls = tmp;
			continue;
		}
		printk(KERN_DEBUG "PCI: CLS mismatch (%u != %u), using %u bytes\n",
		       unsigned(cls) << 2, unsigned(tmp) << 2, unsigned(pci_dfl_cache_line_size) << 2);
		pci_cache_line_size = pci_dfl_cache_line_size;
	}
	if (!pci_cache_line_size) {
		printk(KERN_DEBUG "PCI: CLS %u bytes, default %u\n", unsigned(cls) << 2,
		       unsigned(pci_dfl_cache_line_size) << 2);
		pci_cache_line_size = cls ? cls : pci_dfl_cache_line_size;
	}
	return 0;
}
fs_initcall(pci_final_pass);

} // namespace

early_option_register(pci, "pci", pci_option);

device_class pcibus_class = {
	.name = "pci_bus",
	.dev_groups = pcibus_groups,
	.dev_release = pci_bus_device_release,
};

__init int
pci_boot_option(char *text)
{
	while (text && *text) {
		char *word = text;
		char *comma = strchr(text, ',');
		if (comma) {
			*comma = '\0';
			text = comma + 1;
		} else {
			text = nullptr;
		}
		if (!*word)
			continue;
		char *rest = pcibios_option_hook(word);
		if (!rest || !*rest)
			continue;
		if (!pci_option_word(rest))
			printk(KERN_ERR "PCI: Unknown option `%s'\n", rest);
	}
	return 0;
}

} // namespace kernel
