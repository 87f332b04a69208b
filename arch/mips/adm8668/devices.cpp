// The devices the board has by construction: the console UART on the AMBA bus, and on the
// platform bus the two tulip Ethernet controllers (with their station addresses from the
// boot loader's area of the flash) and the USB host controller, whose bus interface is set
// up here first.
#include <asm/mm/io.h>
#include <kernel/device/amba.h>
#include <kernel/device/ioport.h>
#include <kernel/device/platform_data.h>
#include <kernel/device/platform_device.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "adm8668.h"

namespace kernel {

namespace {

// Station addresses in the flash, each a word and a half-word.
constexpr uintptr_t eth0_address = 0xb0020404;
constexpr uintptr_t eth1_address = 0xb00205ac;

// The USB and system control value, and the chip without the USB erratum.
constexpr u32 usb_system_control_value = 0x0c1600d9;
constexpr u32 usb_control_erratum_mask = 3u << 20;
constexpr u32 usb_control_erratum_fix = 1u << 20;
constexpr u32 chip_without_usb_erratum = 0x86880001;

// The UART's modem lines are not wired on this board.
void
uart0_set_mctrl(amba_device *, void *, unsigned)
{
}

amba_pl010_data uart0_data = {uart0_set_mctrl};

// The UART's second interrupt number is 0: it has only one line, and 0 is the bus's "none".
amba_device uart0 = {
	.dev = {.init_name = "apb:uart0", .platform_data = &uart0_data},
	// The driver uses registers up to 0x1c and claims a 64-byte region.
	.window = {0x1e400000, 0x1e40003f, nullptr, IORESOURCE_MEM},
	.peripheral_id = 0x00041010,
	.irqs = {6, 0},
};

// Static records: nothing to free when the last reference goes.
void
board_device_release(device *)
{
}

tulip_platform_data eth0_data = {{}, TULIP_CHIP_ADM8668};
tulip_platform_data eth1_data = {{}, TULIP_CHIP_ADM8668};
ehci_platform_data usb_data = {0x100, true};

resource eth0_resources[] = {
	{0x11a00000, 0x11a00100, nullptr, IORESOURCE_MEM},
	{7, 7, nullptr, IORESOURCE_IRQ},
};
resource eth1_resources[] = {
	{0x11600000, 0x11600100, nullptr, IORESOURCE_MEM},
	{8, 8, nullptr, IORESOURCE_IRQ},
};
resource usb_resources[] = {
	{0x11200000, 0x113fffff, nullptr, IORESOURCE_MEM},
	{15, 15, nullptr, IORESOURCE_IRQ},
};

platform_device eth0 = {
	.name = "tulip",
	.id = 0,
	.dev = {.platform_data = &eth0_data, .release = board_device_release},
	.num_resources = 2,
	.resources = eth0_resources,
};
platform_device eth1 = {
	.name = "tulip",
	.id = 1,
	.dev = {.platform_data = &eth1_data, .release = board_device_release},
	.num_resources = 2,
	.resources = eth1_resources,
};
platform_device usb = {
	.name = "ehci-platform",
	.id = PLATFORM_DEVID_NONE,
	.dev = {.platform_data = &usb_data, .release = board_device_release},
	.num_resources = 2,
	.resources = usb_resources,
};

platform_device *board_platform_devices[] = {&eth0, &eth1, &usb};

void
station_address_read(u8 *to, uintptr_t from)
{
	u32 word = ioread32(reinterpret_cast<const volatile void *>(from));
	u16 half = ioread16(reinterpret_cast<const volatile void *>(from + 4));
	__builtin_memcpy(to, &word, 4);
	__builtin_memcpy(to + 4, &half, 2);
}

// Sets up the USB host's bus interface; chips other than the first revision need two bits
// of it changed.
void
usb_interface_setup()
{
	auto *control = reinterpret_cast<volatile void *>(adm8668::usb_system_control);
	iowrite32(usb_system_control_value, control);
	u32 chip = ioread32(reinterpret_cast<const volatile void *>(adm8668::chip_id));
	if (chip == chip_without_usb_erratum)
		return;
	u32 value = ioread32(control) & ~usb_control_erratum_mask;
	iowrite32(value | usb_control_erratum_fix, control);
	printk(KERN_INFO "ADM8668: applied USB workaround\n");
}

} // namespace

__init int
board_devices_add()
{
	if (amba_device_register(&uart0, &iomem_resource))
		panic("failed to register AMBA UART");
	station_address_read(eth0_data.station_address, eth0_address);
	station_address_read(eth1_data.station_address, eth1_address);
	usb_interface_setup();
	return platform_add_devices(board_platform_devices, 3);
}

arch_initcall(board_devices_add);

} // namespace kernel
