// PCI: a function (pci_dev) on a bus (pci_bus) behind the board's host bridge, the
// configuration accessors the host supplies, the "pci" bus of the driver model with its
// drivers (pci_device_driver) and identifier tables, and the calls drivers make to enable a
// function, claim and map its BARs and find other functions.
//
// Locks: configuration accesses run with interrupts disabled (never two at once, callable
// from interrupt handlers); pci_bus_sem guards the bus and device lists (writers link and
// unlink, lookups read); the rescan/remove mutex serialises scans and removals. Everything
// else runs in process context and may sleep unless said otherwise.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/ioport.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct module;
struct pci_bus;
struct pci_dev;
struct vm_area_struct;

// Configuration-space registers of the standard header.
enum : int {
	PCI_VENDOR_ID = 0x00,
	PCI_DEVICE_ID = 0x02,
	PCI_COMMAND = 0x04,
	PCI_STATUS = 0x06,
	PCI_CLASS_REVISION = 0x08,
	PCI_CLASS_PROG = 0x09,
	PCI_CLASS_DEVICE = 0x0a,
	PCI_CACHE_LINE_SIZE = 0x0c,
	PCI_LATENCY_TIMER = 0x0d,
	PCI_HEADER_TYPE = 0x0e,
	PCI_BASE_ADDRESS_0 = 0x10,
	PCI_PRIMARY_BUS = 0x18,
	PCI_SUBORDINATE_BUS = 0x1a,
	PCI_IO_BASE = 0x1c,
	PCI_MEMORY_BASE = 0x20,
	PCI_PREF_MEMORY_BASE = 0x24,
	PCI_PREF_BASE_UPPER32 = 0x28,
	PCI_PREF_LIMIT_UPPER32 = 0x2c,
	PCI_IO_BASE_UPPER16 = 0x30,
	PCI_SUBSYSTEM_VENDOR_ID = 0x2c,
	PCI_SUBSYSTEM_ID = 0x2e,
	PCI_ROM_ADDRESS = 0x30,
	PCI_CAPABILITY_LIST = 0x34,
	PCI_ROM_ADDRESS1 = 0x38,
	PCI_INTERRUPT_LINE = 0x3c,
	PCI_INTERRUPT_PIN = 0x3d,
	PCI_BRIDGE_CONTROL = 0x3e,
	PCI_CB_SUBSYSTEM_VENDOR_ID = 0x40,
	PCI_CB_SUBSYSTEM_ID = 0x42,
};

enum : u16 {
	PCI_COMMAND_IO = 0x1,
	PCI_COMMAND_MEMORY = 0x2,
	PCI_COMMAND_MASTER = 0x4,
	PCI_COMMAND_INVALIDATE = 0x10,
	PCI_COMMAND_INTX_DISABLE = 0x400,
	PCI_STATUS_INTERRUPT = 0x8,
	PCI_STATUS_CAP_LIST = 0x10,
	PCI_BRIDGE_CTL_MASTER_ABORT = 0x20,
};

enum : u8 {
	PCI_HEADER_TYPE_NORMAL = 0,
	PCI_HEADER_TYPE_BRIDGE = 1,
	PCI_HEADER_TYPE_CARDBUS = 2,
};

// Capability identifiers.
enum : int {
	PCI_CAP_ID_PM = 0x01,
	PCI_CAP_ID_AGP = 0x02,
	PCI_CAP_ID_VPD = 0x03,
	PCI_CAP_ID_MSI = 0x05,
	PCI_CAP_ID_PCIX = 0x07,
	PCI_CAP_ID_HT = 0x08,
	PCI_CAP_ID_SSVID = 0x0d,
	PCI_CAP_ID_AGP3 = 0x0e,
	PCI_CAP_ID_EXP = 0x10,
	PCI_CAP_ID_MSIX = 0x11,
	PCI_CAP_ID_AF = 0x13,
	PCI_EXT_CAP_ID_VC = 2,
	PCI_EXT_CAP_ID_MFVC = 8,
	PCI_EXT_CAP_ID_VC9 = 9,
	PCI_EXT_CAP_ID_ACS = 13,
	PCI_EXT_CAP_ID_ARI = 14,
};

// Class codes (base class and sub-class).
enum : u32 {
	PCI_CLASS_NOT_DEFINED = 0x0000,
	PCI_CLASS_STORAGE_IDE = 0x0101,
	PCI_CLASS_BRIDGE_HOST = 0x0600,
	PCI_CLASS_BRIDGE_PCI = 0x0604,
	PCI_CLASS_BRIDGE_CARDBUS = 0x0607,
	PCI_CLASS_SYSTEM_PIC = 0x0800,
};

// Result codes of configuration accesses: not error numbers; 0 is success.
enum : int {
	PCIBIOS_SUCCESSFUL = 0x00,
	PCIBIOS_FUNC_NOT_SUPPORTED = 0x81,
	PCIBIOS_BAD_VENDOR_ID = 0x83,
	PCIBIOS_DEVICE_NOT_FOUND = 0x86,
	PCIBIOS_BAD_REGISTER_NUMBER = 0x87,
	PCIBIOS_SET_FAILED = 0x88,
	PCIBIOS_BUFFER_TOO_SMALL = 0x89,
};

// The error number a result code stands for (0 stays 0, negative values pass).
[[nodiscard]] int pcibios_err_to_errno(int code);

constexpr unsigned
PCI_DEVFN(unsigned slot, unsigned fn)
{
	return (slot & 0x1f) << 3 | (fn & 7);
}
constexpr unsigned PCI_SLOT(unsigned devfn) { return devfn >> 3 & 0x1f; }
constexpr unsigned PCI_FUNC(unsigned devfn) { return devfn & 7; }

constexpr unsigned PCI_NUM_RESOURCES = 11;
constexpr unsigned PCI_ROM_RESOURCE = 6;
constexpr unsigned PCI_BRIDGE_RESOURCES = 7;
constexpr unsigned PCI_BRIDGE_RESOURCE_NUM = 4;
constexpr u32 PCI_ANY_ID = 0xffffffff;

// The host bridge's configuration operations, one set per root bus, inherited by child
// buses. Both return a result code; read stores the value zero-extended.
struct pci_config_accessors {
	int (*read)(pci_bus *bus, unsigned devfn, int where, int size, u32 *val);
	int (*write)(pci_bus *bus, unsigned devfn, int where, int size, u32 val);
};

// The domain of a bus: its host controller's index (the host private data's first word).
struct pci_host_data {
	int domain;
};

// Power states.
enum : int {
	PCI_D0 = 0,
	PCI_D1,
	PCI_D2,
	PCI_D3hot,
	PCI_D3cold,
	PCI_UNKNOWN,
	PCI_POWER_ERROR = -1,
};
extern const char *const pci_power_names[];	// "error", "D0" ... "unknown" for -1..5

// Quirk flags.
enum : u16 {
	PCI_DEV_FLAGS_NO_D3 = 0x2,
	PCI_DEV_FLAGS_ACS_ENABLED_QUIRK = 0x8,
	PCI_DEV_FLAGS_DMA_ALIAS_DEVFN = 0x10,
	PCI_DEV_FLAG_PCIE_BRIDGE_ALIAS = 0x20,
	PCI_DEV_FLAGS_NO_BUS_RESET = 0x40,
	PCI_DEV_FLAGS_NO_PM_RESET = 0x80,
	PCI_DEV_FLAGS_VPD_REF_F0 = 0x100,
};

struct pci_device_driver;
struct pci_slot_record;
struct sysfs_binary_attribute;
struct pci_vpd;

struct pci_dev {
	list_link bus_list;		// on bus->devices
	pci_bus *bus;			// holds a reference on the bus
	pci_bus *subordinate;		// the bus behind a bridge, else null
	void *sysdata;			// the host controller (pci_host_data first)
	void *procent;
	pci_slot_record *slot;
	unsigned devfn;
	u16 vendor;
	u16 device;
	u16 subsystem_vendor;
	u16 subsystem_device;
	u32 class_;			// base class, sub-class, programming interface
	u8 revision;
	u8 hdr_type;			// without the multifunction bit
	u8 pcie_cap;
	u8 pcix_cap;			// found at discovery, 0 without one
	u8 pcie_mpss;
	u8 rom_base_reg;
	u8 pin;
	u16 pcie_flags_reg;
	pci_device_driver *driver;
	u64 dma_mask;
	u32 dma_max_segment_size;
	u32 dma_segment_boundary;
	int current_state;
	u8 pm_cap;
	bool mmio_always_on;		// BAR sizing leaves the decoding on
	bool no_msi;
	u32 d3_delay;
	u32 d3cold_delay;
	u32 error_state;
	struct device dev;
	u32 cfg_size;
	unsigned irq;
	struct resource res[PCI_NUM_RESOURCES];
	bool match_driver;
	// State bits.
	bool transparent;
	bool multifunction;
	bool is_added;
	bool is_busmaster;
	bool block_cfg_access;
	bool ari_enabled;
	bool msi_enabled;
	bool msix_enabled;
	bool is_managed;
	bool broken_intx_masking;
	bool is_hotplug_bridge;
	bool io_window_1k;
	bool has_secondary_link;
	bool non_compliant_bars;
	bool broken_parity_status;
	u16 dev_flags;			// quirk flags (PCI_DEV_FLAGS_*)
	u8 dma_alias_devfn;
	atomic_t enable_cnt;
	char *driver_override;		// replaced and read under the device lock
	// The per-device binary files of sysfs (made at the late start-up pass).
	struct sysfs_binary_attribute *res_attr[6];
	struct sysfs_binary_attribute *res_attr_wc[6];
	struct sysfs_binary_attribute *rom_attr;
	bool rom_attr_enabled;		// "rom" reads only after something was written to it
	bool reset_fn;			// a "reset" file exists
	struct pci_vpd *vpd;		// the VPD transport, null without the capability
	u32 rom;			// a ROM copy the platform provides: physical address
	u32 romlen;			// and length, 0 for none
	u32 saved_config_space[16];	// the header, valid while state_saved
	bool state_saved;
	struct pci_cap_saved_state *saved_cap_space;	// capability buffers, newest first
	// Power management: PME support from D0..D3cold (bits 0-4), the states offered.
	u8 pme_support;
	bool pme_poll;			// PME status is polled, not signalled
	bool d1_support, d2_support;
	bool no_d1d2;			// a quirk forbids D1 and D2
	bool d3cold_allowed;
	bool wakeup_prepared;
	bool wakeup_capable;		// the function may wake the system, and is allowed to
	bool wakeup_enabled;
	bool ignore_hotplug;
};

inline pci_dev *
to_pci_dev(device *dev)
{
	return reinterpret_cast<pci_dev *>(reinterpret_cast<char *>(dev) -
					   __builtin_offsetof(pci_dev, dev));
}
inline const pci_dev *
to_pci_dev(const device *dev)
{
	return reinterpret_cast<const pci_dev *>(reinterpret_cast<const char *>(dev) -
						 __builtin_offsetof(pci_dev, dev));
}
inline const char *pci_name(const pci_dev *pdev) { return dev_name(&pdev->dev); }

// A window of a bus that is not one of its four slots.
struct bus_resource_entry {
	list_link link;
	resource *res;
	u32 flags;			// 1: reached by subtractive decoding
};

struct pci_bus {
	list_link node;			// on pci_root_buses or the parent's children
	pci_bus *parent;
	list_link children;
	list_link devices;
	pci_dev *self;			// the bridge leading here; null for a root bus
	list_link slots;
	struct resource *resource[PCI_BRIDGE_RESOURCE_NUM];
	list_link resources;		// bus_resource_entry
	struct resource busn_res;
	pci_config_accessors *ops;
	void *msi;
	void *sysdata;
	void *procdir;
	u8 number;
	u8 primary;
	u8 max_bus_speed;
	u8 cur_bus_speed;
	char name[48];
	u16 bridge_ctl;
	u16 bus_flags;
	device *bridge;
	struct device dev;
	bool is_added;
};

inline pci_bus *
to_pci_bus(device *dev)
{
	return reinterpret_cast<pci_bus *>(reinterpret_cast<char *>(dev) -
					   __builtin_offsetof(pci_bus, dev));
}

inline int
pci_domain_nr(const pci_bus *bus)
{
	return bus->sysdata ? static_cast<const pci_host_data *>(bus->sysdata)->domain : 0;
}

// One entry of a host bridge's window list: the CPU address is the bus address + offset.
struct bridge_window_entry {
	list_link link;
	resource *res;
	u32 offset;
};

struct pci_root_bridge {
	struct device dev;
	pci_bus *bus;
	list_link windows;		// bridge_window_entry
	void (*release_fn)(pci_root_bridge *bridge);
	void *release_data;
};

extern list_link pci_root_buses;
extern rw_semaphore pci_bus_sem;
extern bus_type pci_bus_type;
extern device_class pcibus_class;
extern const device_kind pci_dev_kind;

// Bus accessors: a result code; misaligned offsets give PCIBIOS_BAD_REGISTER_NUMBER.
int pci_bus_read_config_byte(pci_bus *bus, unsigned devfn, int where, u8 *val);
int pci_bus_read_config_word(pci_bus *bus, unsigned devfn, int where, u16 *val);
int pci_bus_read_config_dword(pci_bus *bus, unsigned devfn, int where, u32 *val);
int pci_bus_write_config_byte(pci_bus *bus, unsigned devfn, int where, u8 val);
int pci_bus_write_config_word(pci_bus *bus, unsigned devfn, int where, u16 val);
int pci_bus_write_config_dword(pci_bus *bus, unsigned devfn, int where, u32 val);
pci_config_accessors *pci_bus_set_ops(pci_bus *bus, pci_config_accessors *ops);

inline int pci_read_config_byte(const pci_dev *d, int where, u8 *val) { return pci_bus_read_config_byte(d->bus, d->devfn, where, val); }
inline int pci_read_config_word(const pci_dev *d, int where, u16 *val) { return pci_bus_read_config_word(d->bus, d->devfn, where, val); }
inline int pci_read_config_dword(const pci_dev *d, int where, u32 *val) { return pci_bus_read_config_dword(d->bus, d->devfn, where, val); }
inline int pci_write_config_byte(const pci_dev *d, int where, u8 val) { return pci_bus_write_config_byte(d->bus, d->devfn, where, val); }
inline int pci_write_config_word(const pci_dev *d, int where, u16 val) { return pci_bus_write_config_word(d->bus, d->devfn, where, val); }
inline int pci_write_config_dword(const pci_dev *d, int where, u32 val) { return pci_bus_write_config_dword(d->bus, d->devfn, where, val); }

// User-level accessors: 0 or a negative error; they wait while the device is blocked.
int pci_user_read_config_byte(pci_dev *dev, int where, u8 *val);
int pci_user_read_config_word(pci_dev *dev, int where, u16 *val);
int pci_user_read_config_dword(pci_dev *dev, int where, u32 *val);
int pci_user_write_config_byte(pci_dev *dev, int where, u8 val);
int pci_user_write_config_word(pci_dev *dev, int where, u16 val);
int pci_user_write_config_dword(pci_dev *dev, int where, u32 val);
void pci_cfg_access_lock(pci_dev *dev);
bool pci_cfg_access_trylock(pci_dev *dev);
void pci_cfg_access_unlock(pci_dev *dev);

// PCI Express capability registers; unimplemented ones read 0 and ignore writes.
int pcie_capability_read_word(pci_dev *dev, int pos, u16 *val);
int pcie_capability_read_dword(pci_dev *dev, int pos, u32 *val);
int pcie_capability_write_word(pci_dev *dev, int pos, u16 val);
int pcie_capability_write_dword(pci_dev *dev, int pos, u32 val);
int pcie_capability_clear_and_set_word(pci_dev *dev, int pos, u16 clear, u16 set);
int pcie_capability_clear_and_set_dword(pci_dev *dev, int pos, u32 clear, u32 set);
inline bool pci_is_pcie(const pci_dev *dev) { return dev->pcie_cap != 0; }
inline int pci_pcie_type(const pci_dev *dev) { return (dev->pcie_flags_reg & 0xf0) >> 4; }

// Saving and restoring a function's configuration (the header and the capability
// registers whose buffers were allocated at discovery).
struct pci_saved_state;
int pci_save_state(pci_dev *dev);
void pci_restore_state(pci_dev *dev);
pci_saved_state *pci_store_saved_state(pci_dev *dev);
int pci_load_and_free_saved_state(pci_dev *dev, pci_saved_state **state);

// Power states (PCI_D0..PCI_D3cold) and PME.
int pci_set_power_state(pci_dev *dev, int state);
int pci_choose_state(pci_dev *dev, int event);
bool pci_pme_capable(pci_dev *dev, int state);
void pci_pme_active(pci_dev *dev, bool enable);
int __pci_enable_wake(pci_dev *dev, int state, bool runtime, bool enable);
int pci_wake_from_d3(pci_dev *dev, bool enable);
int pci_prepare_to_sleep(pci_dev *dev);
int pci_back_from_sleep(pci_dev *dev);
bool pci_dev_run_wake(pci_dev *dev);
void pci_ignore_hotplug(pci_dev *dev);
// No slot here has a reset line for the functions' own PCI Express resets: -EINVAL.
int pci_set_pcie_reset_state(pci_dev *dev, int state);
int __pci_complete_power_transition(pci_dev *dev, int state);
void pci_power_capability_setup(pci_dev *dev);
extern unsigned pci_pm_d3_delay;

// PCI Express payload and read-request sizes in bytes; set: 0 or -EINVAL.
int pcie_get_mps(pci_dev *dev);
int pcie_get_readrq(pci_dev *dev);
int pcie_set_mps(pci_dev *dev, int mps);
int pcie_set_readrq(pci_dev *dev, int rq);
int pcie_get_minimum_link(pci_dev *dev, u8 *speed, u8 *width);
void pcie_bus_configure_settings(pci_bus *bus);

// Resets: 0, -ENOTTY when no method applies, -EAGAIN from the try forms when busy.
int pci_reset_function(pci_dev *dev);
int pci_try_reset_function(pci_dev *dev);
int __pci_reset_function(pci_dev *dev);
int __pci_reset_function_locked(pci_dev *dev);
int pci_probe_reset_bus(pci_bus *bus);
int pci_reset_bus(pci_bus *bus);
int pci_try_reset_bus(pci_bus *bus);
void pci_reset_bridge_secondary_bus(pci_dev *bridge);
int pci_wait_for_pending_transaction(pci_dev *dev);
int pci_probe_reset_slot(pci_slot_record *slot);
int pci_reset_slot(pci_slot_record *slot);
int pci_try_reset_slot(pci_slot_record *slot);

// Access control: once requested, every function added from then on has it enabled
// (nothing in this system requests it).
void pci_request_acs();
void pci_enable_acs(pci_dev *dev);

// Capabilities: an offset, 0 when not found.
int pci_find_capability(pci_dev *dev, int cap);
int pci_find_next_capability(pci_dev *dev, u8 pos, int cap);
int pci_bus_find_capability(pci_bus *bus, unsigned devfn, int cap);
int pci_find_ext_capability(pci_dev *dev, int cap);
int pci_find_next_ext_capability(pci_dev *dev, int start, int cap);
int pci_find_ht_capability(pci_dev *dev, int ht_cap);
int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap);
void pci_msi_off(pci_dev *dev);
int pcix_get_max_mmrbc(pci_dev *dev);
int pcix_get_mmrbc(pci_dev *dev);
int pcix_set_mmrbc(pci_dev *dev, int mmrbc);

// Host-bridge windows and bus resources.
void pci_add_resource_offset(list_link *resources, resource *res, u32 offset);
void pci_add_resource(list_link *resources, resource *res);
void pci_free_resource_list(list_link *resources);
resource *pci_bus_resource_n(const pci_bus *bus, unsigned n);
struct pci_bus_region {
	u32 start;
	u32 end;
};
void pcibios_resource_to_bus(pci_bus *bus, pci_bus_region *region, const resource *res);
void pcibios_bus_to_resource(pci_bus *bus, resource *res, const pci_bus_region *region);
resource *pci_find_parent_resource(const pci_dev *dev, const resource *res);
int pci_bus_alloc_resource(pci_bus *bus, resource *res, u32 size, u32 align, u32 min,
			   unsigned long type_mask, resource_align_fn alignf, void *alignf_data);
void pci_bus_add_device(pci_dev *dev);
// Takes the windows a bridge's registers hold (probe-only systems).
void pci_bridge_read_windows(pci_bus *child);
void pci_bus_add_devices(const pci_bus *bus);
void pci_walk_bus(pci_bus *top, int (*cb)(pci_dev *dev, void *data), void *data);
pci_bus *pci_bus_get(pci_bus *bus);
void pci_bus_put(pci_bus *bus);

// Enumeration.
pci_bus *pci_scan_root_bus(device *parent, int bus, pci_config_accessors *ops, void *sysdata,
			   list_link *resources);
pci_bus *pci_scan_bus(int bus, pci_config_accessors *ops, void *sysdata);
pci_bus *pci_scan_bus_parented(device *parent, int bus, pci_config_accessors *ops,
			       void *sysdata);
unsigned pci_scan_child_bus(pci_bus *bus);
int pci_scan_slot(pci_bus *bus, int devfn);
pci_dev *pci_scan_single_device(pci_bus *bus, int devfn);
pci_dev *pci_alloc_dev(pci_bus *bus);
bool pci_bus_read_dev_vendor_id(pci_bus *bus, int devfn, u32 *l, int timeout_ms);
bool no_pci_devices();
int pci_scan_bridge(pci_bus *bus, pci_dev *dev, int max, int pass);
pci_bus *pci_add_new_bus(pci_bus *parent, pci_dev *dev, int busnr);
unsigned char pci_bus_max_busnr(pci_bus *bus);
u8 pci_pin_swizzle_to_root(pci_dev *dev, u8 *pinp);
// Removal: stop (files and drivers go, deepest first), then unregister and give back the
// resources. The _locked form takes the rescan/remove lock; the others expect it held.
void pci_stop_and_remove_bus_device(pci_dev *dev);
void pci_stop_and_remove_bus_device_locked(pci_dev *dev);
void pci_remove_bus(pci_bus *bus);
// Scans a bus again, places what is new and adds it: the highest bus number behind it.
unsigned pci_rescan_bus(pci_bus *bus);
unsigned pci_rescan_behind_bridge(pci_dev *bridge);

// A hot-plug controller's record of the slot it drives. Its owner fills it in; every
// operation may be null.
struct pci_hotplug_controller;
struct pci_hotplug_controller_ops {
	module *owner;			// pinned while an operation runs
	// Resets every function of the slot, or with probe only says whether it can: 0 or
	// a negative error. Called with the slot's functions locked when not probing.
	int (*reset_slot)(pci_hotplug_controller *ctrl, bool probe);
};
struct pci_hotplug_controller {
	const pci_hotplug_controller_ops *ops;
	void *private_data;
};

// A physical slot: the functions of one device number on a bus, /sys/bus/pci/slots/NAME.
struct pci_slot_record {
	pci_bus *bus;
	list_link list;			// on bus->slots
	pci_hotplug_controller *hotplug;	// the owning controller's record, set by its owner
	u8 number;			// 0xff: a placeholder for the whole bus
	kobject kobj;
};
extern kset *pci_slots_kset;
// The slot with that number on parent (one more reference), or a new one under a unique
// form of name; -1 always makes a placeholder. An error pointer: -ENOMEM, -EBUSY (the
// slot has a controller already) or the object layer's error.
pci_slot_record *pci_create_slot(pci_bus *parent, int number, const char *name,
				 pci_hotplug_controller *hotplug);
void pci_destroy_slot(pci_slot_record *slot);
// Expansion ROMs. pci_map_rom: the ROM mapped (the decoder on) with its usable size, or
// null; pci_enable_rom: 0, or -1 without a ROM resource.
int pci_enable_rom(pci_dev *pdev);
void pci_disable_rom(pci_dev *pdev);
void *pci_map_rom(pci_dev *pdev, size_t *size);
void pci_unmap_rom(pci_dev *pdev, void *rom);
void pci_rom_copy_release(pci_dev *pdev);
void *pci_platform_rom(pci_dev *pdev, size_t *size);
// Vital product data: bytes moved or a negative error (-ENODEV without VPD, -EINVAL out of
// range, -ETIMEDOUT when the function does not answer, -EINTR when killed).
ssize_t pci_read_vpd(pci_dev *dev, s64 pos, size_t count, void *buf);
ssize_t pci_write_vpd(pci_dev *dev, s64 pos, size_t count, const void *buf);
// The index of a resource tag or an information field in VPD data, or -ENOENT.
int pci_vpd_find_tag(const u8 *buf, unsigned off, unsigned len, u8 rdt);
int pci_vpd_find_info_keyword(const u8 *buf, unsigned off, unsigned len, const char *kw);

// The mutex that keeps rescans and removals apart, which these take and release.
extern mutex rescan_remove_lock;
void pci_lock_rescan_remove() ACQUIRE(rescan_remove_lock);
void pci_unlock_rescan_remove() RELEASE(rescan_remove_lock);

// Placement.
int pci_claim_resource(pci_dev *dev, int resno);
int pci_assign_resource(pci_dev *dev, int resno);
void pci_bus_size_bridges(pci_bus *bus);
void pci_bus_assign_resources(const pci_bus *bus);

// Drivers.
struct pci_id_entry {
	u32 vendor, device;
	u32 subvendor, subdevice;
	u32 class_, class_mask;
	u32 driver_data;
};
static_assert(sizeof(pci_id_entry) == 28, "driver tables are compiled into modules");

struct pci_dynamic_id {
	list_link node;
	pci_id_entry id;
};

// What a driver is told of events on its function; any handler may be null.
struct pci_error_handlers {
	// Before a reset (prepare true) and after it, the configuration restored.
	void (*reset_notify)(pci_dev *dev, bool prepare);
};

struct pci_device_driver {
	list_link node;
	const char *name;
	const pci_id_entry *id_table;
	int (*probe)(pci_dev *dev, const pci_id_entry *id);
	void (*remove)(pci_dev *dev);
	void *unused1[4];
	void (*shutdown)(pci_dev *dev);
	const pci_error_handlers *err_handler;
	void *unused2;
	device_driver driver;
	list_link dynids;
};

inline pci_device_driver *
to_pci_driver(device_driver *drv)
{
	return reinterpret_cast<pci_device_driver *>(
		reinterpret_cast<char *>(drv) - __builtin_offsetof(pci_device_driver, driver));
}

const pci_id_entry *pci_match_id(const pci_id_entry *ids, const pci_dev *dev);
[[nodiscard]] int __pci_register_driver(pci_device_driver *drv, module *owner,
					const char *mod_name);
void pci_unregister_driver(pci_device_driver *drv);
[[nodiscard]] int pci_add_dynid(pci_device_driver *drv, u32 vendor, u32 device, u32 subvendor,
				u32 subdevice, u32 class_, u32 class_mask, u32 driver_data);
pci_dev *pci_dev_get(pci_dev *dev);
void pci_dev_put(pci_dev *dev);
pci_device_driver *pci_dev_driver(const pci_dev *dev);

// Searches: device results carry a reference; the previous one's is dropped.
pci_bus *pci_find_next_bus(const pci_bus *from);
pci_bus *pci_find_bus(int domain, int busnr);
pci_dev *pci_get_slot(pci_bus *bus, unsigned devfn);
pci_dev *pci_get_subsys(u32 vendor, u32 device, u32 ss_vendor, u32 ss_device, pci_dev *from);
pci_dev *pci_get_device(u32 vendor, u32 device, pci_dev *from);
pci_dev *pci_get_class(u32 class_, pci_dev *from);
pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned bus, unsigned devfn);
int pci_dev_present(const pci_id_entry *ids);

// Enabling, bus mastering, interrupts and regions.
[[nodiscard]] int pci_enable_device(pci_dev *dev);
[[nodiscard]] int pci_enable_device_io(pci_dev *dev);
[[nodiscard]] int pci_enable_device_mem(pci_dev *dev);
[[nodiscard]] int pci_reenable_device(pci_dev *dev);
void pci_disable_device(pci_dev *dev);
[[nodiscard]] int pcim_enable_device(pci_dev *dev);
void pcim_pin_device(pci_dev *dev);
void pci_set_master(pci_dev *dev);
void pci_clear_master(pci_dev *dev);
void pci_intx(pci_dev *dev, bool enable);
bool pci_check_and_mask_intx(pci_dev *dev);
bool pci_check_and_unmask_intx(pci_dev *dev);
bool pci_intx_mask_supported(pci_dev *dev);
int pci_set_cacheline_size(pci_dev *dev);
int pci_set_mwi(pci_dev *dev);
int pci_try_set_mwi(pci_dev *dev);
void pci_clear_mwi(pci_dev *dev);
[[nodiscard]] int pci_request_region(pci_dev *dev, int bar, const char *name);
[[nodiscard]] int pci_request_region_exclusive(pci_dev *dev, int bar, const char *name);
void pci_release_region(pci_dev *dev, int bar);
[[nodiscard]] int pci_request_selected_regions(pci_dev *dev, int bars, const char *name);
[[nodiscard]] int pci_request_selected_regions_exclusive(pci_dev *dev, int bars,
							 const char *name);
[[nodiscard]] int pci_request_regions(pci_dev *dev, const char *name);
[[nodiscard]] int pci_request_regions_exclusive(pci_dev *dev, const char *name);
void pci_release_selected_regions(pci_dev *dev, int bars);
void pci_release_regions(pci_dev *dev);
int pci_select_bars(pci_dev *dev, unsigned long flags);
void *pci_ioremap_bar(pci_dev *dev, int bar);
int pci_set_dma_max_seg_size(pci_dev *dev, u32 size);
int pci_set_dma_seg_boundary(pci_dev *dev, u32 mask);
bool pci_device_is_present(pci_dev *dev);
void pci_fixup_cardbus(pci_bus *bus);

// Legacy interrupts.
void pci_assign_legacy_irqs(u8 (*swizzle)(pci_dev *, u8 *), int (*map)(const pci_dev *, u8, u8));
void pci_write_irq_line(pci_dev *dev, unsigned irq);
int pci_lost_interrupt(pci_dev *dev);

// BAR mapping (the mapping cookies are kernel addresses).
void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen);
void pci_iounmap(pci_dev *dev, void *addr);
void *pci_ioport_map(pci_dev *dev, unsigned long port, unsigned nr);
void __iowrite32_copy(void *to, const void *from, unsigned long count);
void __iowrite64_copy(void *to, const void *from, unsigned long count);
void **pcim_iomap_table(pci_dev *pdev);
void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen);
void pcim_iounmap(pci_dev *pdev, void *addr);
[[nodiscard]] int pcim_iomap_regions(pci_dev *pdev, int mask, const char *name);
[[nodiscard]] int pcim_iomap_regions_request_all(pci_dev *pdev, int mask, const char *name);
void pcim_iounmap_regions(pci_dev *pdev, int mask);

// Managed register mappings (undone at unbind): the address or null; devm_ioremap_resource
// gives an error pointer (-EINVAL for a resource that is not memory, -EBUSY, -ENOMEM).
void *devm_ioremap(device *dev, u32 offset, u32 size);
void *devm_ioremap_nocache(device *dev, u32 offset, u32 size);
void devm_iounmap(device *dev, void *addr);
void *devm_ioport_map(device *dev, unsigned long port, unsigned nr);
void devm_ioport_unmap(device *dev, void *addr);
void *devm_ioremap_resource(device *dev, resource *res);

inline u32 pci_resource_start(const pci_dev *d, int bar) { return d->res[bar].start; }
inline u32 pci_resource_end(const pci_dev *d, int bar) { return d->res[bar].end; }
inline unsigned long pci_resource_flags(const pci_dev *d, int bar) { return d->res[bar].flags; }
inline u32
pci_resource_len(const pci_dev *d, int bar)
{
	const resource &r = d->res[bar];
	return (r.start == 0 && r.end == 0) ? 0 : r.end - r.start + 1;
}

// Quirks.
enum pci_fixup_pass {
	pci_fixup_early = 0,
	pci_fixup_header,
	pci_fixup_final,
	pci_fixup_enable,
	pci_fixup_resume,
	pci_fixup_suspend,
	pci_fixup_resume_early,
	pci_fixup_suspend_late,
};
struct pci_fixup {
	u16 vendor;
	u16 device;
	u32 class_;
	u32 class_shift;
	void (*hook)(pci_dev *dev);
};
void pci_fixup_device(int pass, pci_dev *dev);
extern u8 pci_final_fixups_done;
extern unsigned pci_pci_problems;
extern int isa_dma_bridge_buggy;

// Settings of the "pci" boot option and the start-up.
extern int realloc_choice;
extern u8 pci_ari_disabled;
extern u32 cardbus_io_reserve;
extern u32 cardbus_mem_reserve;
extern u32 hotplug_io_reserve;
extern u32 hotplug_mem_reserve;
extern u32 pci_flags;
extern u32 PCIBIOS_MIN_IO;
extern u32 PCIBIOS_MIN_MEM;
extern u8 pci_dfl_cache_line_size;
extern u8 pci_cache_line_size;
constexpr u32 PCI_PROBE_ONLY = 0x4;
constexpr u32 PCI_SCAN_ALL_PCIE_DEVS = 0x40;
[[nodiscard]] int pci_boot_option(char *text);

// The architecture's hooks (arch/mips/pci).
[[nodiscard]] u32 pci_resource_align(pci_dev *dev, const resource *res, u32 size, u32 align);
[[nodiscard]] int pcibios_reassign_busses();
[[nodiscard]] int pcibios_enable_resources(pci_dev *dev, int mask);
void pcibios_bus_fixup(pci_bus *bus);
// The least alignment of a bridge window of type (IORESOURCE_IO or _MEM) below bus.
[[nodiscard]] u32 pci_arch_window_alignment(const pci_bus *bus, unsigned long type);
// Maps a user area onto bus space from the page its page offset names: 0 or a negative
// error. kind is PCI_MMAP_IO or PCI_MMAP_MEMORY; write_combine asks for write-combining.
constexpr int PCI_MMAP_IO = 0;
constexpr int PCI_MMAP_MEMORY = 1;
[[nodiscard]] int pci_arch_mmap_range(pci_dev *dev, vm_area_struct *vma, int kind,
				      int write_combine);
[[nodiscard]] char *pcibios_option_hook(char *word);
[[nodiscard]] int pcibios_device_hook(pci_dev *dev);

} // namespace kernel
