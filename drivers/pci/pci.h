// The PCI layer's private interface: what its files call of each other.
#pragma once

#include <kernel/device/pci.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>

namespace kernel {

struct vm_area_struct;

// access.cpp
extern wait_queue_head *pci_cfg_wait_queue();

// probe.cpp
extern resource pci_busn_default;
pci_bus *pci_new_root_bus(device *parent, int bus, pci_config_accessors *ops, void *sysdata,
			  list_link *resources);
pci_bus *pci_alloc_bus();
pci_root_bridge *pci_find_root_bridge(pci_bus *bus);
int pci_setup_from_header(pci_dev *dev);
void pci_add_scanned_device(pci_dev *dev, pci_bus *bus);

// bridge_scan.cpp
extern const u8 pcie_link_speed[16];	// link status speed code to bus speed
bool pci_bus_insert_bus_numbers(pci_bus *bus, int first, int last);
int pci_bus_set_last_bus_number(pci_bus *bus, int last);
void pci_bus_release_bus_numbers(pci_bus *bus);

// bar_size.cpp
void pci_read_bars(pci_dev *dev, unsigned count, int rom);
int pci_size_bar(pci_dev *dev, bool rom, resource *res, unsigned pos);

// bus.cpp
void pci_bus_append_resource(pci_bus *bus, resource *res, u32 flags);
void pci_bus_clear_resources(pci_bus *bus);
void pci_bridge_read_windows(pci_bus *child);

// setup_res.cpp
u32 pci_bar_alignment(const pci_dev *dev, const resource *res);
int pci_alloc_bar_on_bus(pci_dev *dev, int resno, u32 size, u32 align);
int pci_expand_bar(pci_dev *dev, int resno, u32 add_size, u32 min_align);
void pci_write_bar(pci_dev *dev, int resno);
void pci_bridge_close_mem_windows(pci_dev *dev);

// window_size.cpp: one entry of the lists of the sizing and assignment passes.
struct pci_resource_item {
	list_link link;
	resource *res;
	pci_dev *dev;
	u32 start;
	u32 end;
	u32 add_size;
	u32 min_align;
	unsigned long flags;
};
void pci_bus_size_windows(pci_bus *bus, list_link *optional);
resource *pci_bus_free_window(pci_bus *bus, unsigned long type_mask, unsigned long type);
int pci_item_list_add(list_link *head, pci_dev *dev, resource *res, u32 add_size,
		      u32 min_align);
u32 pci_item_added_size(list_link *head, const resource *res);
void pci_item_list_free(list_link *head);

// assign.cpp
void pci_bus_assign_with_lists(const pci_bus *bus, list_link *optional, list_link *fail);
void pci_bus_release_bridge_windows(pci_bus *bus, unsigned long type, bool whole_subtree);
unsigned pci_bus_depth(const pci_bus *bus);
void pci_bus_dump_windows(const pci_bus *bus);
// The root-bus pass with its retries: the number of passes made.
unsigned pci_root_bus_assign_all(pci_bus *bus);
void pci_assign_all_root_buses();
void pci_assign_unassigned_bridge_resources(pci_dev *bridge);
void pci_bus_assign_unassigned(pci_bus *bus);

// bridge_windows.cpp
void pci_bridge_write_windows(const pci_bus *bus, unsigned long type);
void pci_setup_cardbus(const pci_bus *bus);

// driver.cpp
extern const pci_device_driver pci_compat_driver;

// quirks.cpp: the table, pass by pass.
struct pci_fixup_section {
	const pci_fixup *begin;
	const pci_fixup *end;
};
extern const pci_fixup_section pci_fixup_sections[8];

// resource_alignment.cpp
extern char pci_resource_alignment_text[4096];
void pci_resource_realign(pci_dev *dev);
ssize_t pci_resource_alignment_show(char *buf);
ssize_t pci_resource_alignment_store(const char *buf, size_t count);

// sysfs.cpp
extern const sysfs_attribute_set *pcibus_groups[];
int pci_bus_files_init();
// The "reset" file, made only for a function that a reset method applies to.
int pci_sysfs_add_reset_file(pci_dev *dev);
void pci_sysfs_remove_reset_file(pci_dev *dev);

// sysfs_binary.cpp: the binary files (-EACCES before the late start-up pass).
int pci_sysfs_add_device_files(pci_dev *dev);
void pci_sysfs_remove_device_files(pci_dev *dev);
void pci_config_transfer(pci_dev *dev, unsigned off, size_t count, u8 *buf, bool write);
// Whether vma lies inside the BAR: its page offset counts from the BAR's first page, or
// from page 0 of the bus when absolute.
bool pci_mapping_fits_bar(pci_dev *dev, int bar, vm_area_struct *vma, bool absolute);

// rom.cpp
size_t pci_rom_image_size(pci_dev *pdev, const void *rom, size_t size);

// vpd.cpp
int pci_vpd_setup(pci_dev *dev);
void pci_vpd_release(pci_dev *dev);
u32 pci_vpd_size(const pci_dev *dev);
void pci_vpd_set_size(pci_dev *dev, u32 len);	// a function that holds less than it says
sysfs_binary_attribute **pci_vpd_attr_slot(pci_dev *dev);

// proc.cpp: /proc/bus/pci entries (-EACCES before the tree exists).
int pci_proc_add_device(pci_dev *dev);
void pci_proc_drop_device(pci_dev *dev);
void pci_proc_drop_bus(pci_bus *bus);

// start.cpp
extern int pci_domains_supported;
extern u32 pcie_bus_config;

inline bool
pci_is_root_bus(const pci_bus *bus)
{
	return !bus->parent;
}

inline bool
pci_is_bridge_class(const pci_dev *dev, u32 cls)
{
	return (dev->class_ >> 8) == cls;
}

inline bool
pci_dev_is_enabled(pci_dev *dev)
{
	return atomic_read(&dev->enable_cnt) > 0;
}

} // namespace kernel
