// The AMBA bus ("amba"): on-chip peripherals that identify themselves by a 32-bit PrimeCell
// peripheral id. A device is one register window with up to two interrupt numbers; a driver
// matches the ids of its table under each entry's mask. A device added without an id has
// it read from the identification registers at the top of its window, with the
// peripheral's "apb_pclk" clock on; the clock is also held while a driver is bound.
//
// All calls may sleep (process context only).
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/device/ioport.h>
#include <kernel/types.h>

namespace kernel {

struct clk;

// The cell id that the last four identification registers of a PrimeCell read as.
constexpr u32 AMBA_CID = 0xb105f00d;

struct amba_device {
	device dev;		// bus amba_bustype; released by amba_device_free
	resource window;	// the register window, a memory resource named after the device
	clk *clock;		// the peripheral clock while held
	u32 peripheral_id;	// 0: read it from the device when it is added
	u32 irqs[2];		// interrupt numbers, 0 for none
};

inline amba_device *
to_amba_device(device *dev)
{
	return reinterpret_cast<amba_device *>(reinterpret_cast<char *>(dev) -
					       __builtin_offsetof(amba_device, dev));
}

// One entry of a driver's table, which ends with an entry whose mask is 0.
struct amba_id_entry {
	u32 id;
	u32 mask;
	void *data;		// for the driver's own use
};

struct amba_driver {
	device_driver drv;
	int (*probe)(amba_device *dev, const amba_id_entry *id);
	int (*remove)(amba_device *dev);
	void (*shutdown)(amba_device *dev);
	int (*suspend)(amba_device *dev, int state);	// not called in this system
	int (*resume)(amba_device *dev);		// not called in this system
	const amba_id_entry *ids;
};

inline amba_driver *
to_amba_driver(device_driver *drv)
{
	return reinterpret_cast<amba_driver *>(reinterpret_cast<char *>(drv) -
					       __builtin_offsetof(amba_driver, drv));
}

extern bus_type amba_bustype;

// Devices. amba_device_alloc: an initialised device with window [base, base + size - 1],
// no id and no interrupts, or null without memory.
[[nodiscard]] amba_device *amba_device_alloc(const char *name, u32 base, u32 size);
// Initialises the embedded device as an AMBA device named name (when given).
void amba_device_setup(amba_device *dev, const char *name);
// A statically defined device, named by its dev.init_name: amba_device_setup, then
// amba_device_add.
[[nodiscard]] int amba_device_register(amba_device *dev, resource *parent);
// Claims the window under parent, reads the id when it is 0, adds the device and its
// "irq0"/"irq1" files: 0 or an error (-ENODEV when no PrimeCell id can be read). The window
// is free again after any failure.
[[nodiscard]] int amba_device_add(amba_device *dev, resource *parent);
// A device allocated and added under the memory root: the device or an error pointer.
// APB devices get no coherent DMA, AHB ones all of it.
[[nodiscard]] amba_device *amba_apb_device_add(device *parent, const char *name, u32 base,
					       u32 size, u32 irq1, u32 irq2, void *pdata,
					       u32 periphid);
[[nodiscard]] amba_device *amba_ahb_device_add(device *parent, const char *name, u32 base,
					       u32 size, u32 irq1, u32 irq2, void *pdata,
					       u32 periphid);
[[nodiscard]] amba_device *amba_apb_device_add_res(device *parent, const char *name, u32 base,
						   u32 size, u32 irq1, u32 irq2, void *pdata,
						   u32 periphid, resource *res);
[[nodiscard]] amba_device *amba_ahb_device_add_res(device *parent, const char *name, u32 base,
						   u32 size, u32 irq1, u32 irq2, void *pdata,
						   u32 periphid, resource *res);
void amba_device_put(amba_device *dev);
void amba_device_unregister(amba_device *dev);
// The release: takes the window out of the tree when it is still in, frees the record.
void amba_device_free(device *dev);
// The first device whose id matches under mask (and, when given, whose parent and name are
// these), with a reference the caller drops; null when none.
[[nodiscard]] amba_device *amba_find_device(const char *busid, device *parent, u32 id, u32 mask);
// Claims the window as a busy region under name (the bound driver's name when null):
// 0 or -EBUSY.
[[nodiscard]] int amba_request_regions(amba_device *dev, const char *name);
void amba_release_regions(amba_device *dev);

// Drivers: registration binds the driver to every matching device.
[[nodiscard]] int amba_driver_register(amba_driver *drv);
void amba_driver_unregister(amba_driver *drv);

} // namespace kernel
