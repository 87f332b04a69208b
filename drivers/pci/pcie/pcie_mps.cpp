// PCI Express payload and read-request sizes of one function, the narrowest link on its
// path, and the boot policy ("pci=pcie_bus_*") applied to the functions below a bridge.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>

#include "../pci.h"

namespace kernel {

namespace {

// Sizes live in the device control word as a 3-bit code n meaning 128 << n bytes; the getters
// decode it and the setters check a size before encoding it. pcie_bus_configure_settings picks one
// code for a bridge and the functions below it, then configure_device applies it through those
// setters, or only compares sizes when tuning is off. The global pcie_bus_config steers each of
// these steps, and pcie_set_readrq too.
constexpr int exp_devctl = 8, exp_lnksta = 18;
constexpr u16 devctl_payload = 0x00e0, devctl_readrq = 0x7000;
constexpr unsigned payload_shift = 5, readrq_shift = 12;
constexpr u32 bus_tune_off = 0, bus_safe = 1, bus_perf = 2;
constexpr int root_port = 4;

bool
valid_size(int bytes)
{
	return bytes >= 128 && bytes <= 4096 && !(bytes & (bytes - 1));
}

// Inverse of 128 << code: 512 gives 2. A size between powers of two would round up, so callers run
// valid_size first.
int
size_code(int bytes)
{
	int code = 0;
	while ((128 << code) < bytes)
		code++;
	return code;
}

// The smallest supported payload code over the bridge and the PCI Express functions below;
// a hot-plug bridge that is not a root port forces the smallest.
int
find_max_payload(pci_dev *dev, void *data)
{
	int *code = static_cast<int *>(data);
	if (!pci_is_pcie(dev))
		return 0;
	if (dev->is_hotplug_bridge && pci_pcie_type(dev) != root_port)
		*code = 0;
	else if (dev->pcie_mpss < *code)
		*code = dev->pcie_mpss;
	return 0;
}

void
configure_mps(pci_dev *dev, int code)
{
	pci_dev *bridge = dev->bus ? dev->bus->self : nullptr;
	int mps = 128 << code;
	// The performance policy ignores the shared code: each device takes its own maximum, capped by
	// what its bridge is set to now. A device supporting 512 under a bridge at 256 gets 256.
	if (pcie_bus_config == bus_perf) {
		mps = 128 << dev->pcie_mpss;
		if (pci_pcie_type(dev) != root_port && bridge && pcie_get_mps(bridge) < mps)
			mps = pcie_get_mps(bridge);
	}
	if (pcie_set_mps(dev, mps))
		dev_err(&dev->dev, "Failed attempting to set the MPS\n");
}

// Under the performance policy the read requests go no larger than the payload.
void
configure_mrrs(pci_dev *dev)
{
	int mrrs = pcie_get_mps(dev);
	// Starts at the payload and halves after each failed write, so 256 is followed by 128 and then
	// 64, which ends the loop as a failure. A register already holding the value needs no write.
	while (mrrs != pcie_get_readrq(dev) && mrrs >= 128) {
		if (!pcie_set_readrq(dev, mrrs))
			break;
		dev_warn(&dev->dev, "Failed attempting to set the MRRS\n");
		mrrs /= 2;
	}
	if (mrrs < 128)
		dev_err(&dev->dev, "MRRS was unable to be configured with a safe value.  If problems "
			"are experienced, try running with pci=pcie_bus_safe\n");
}

int
configure_device(pci_dev *dev, void *data)
{
	if (!pci_is_pcie(dev))
		return 0;
	pci_dev *bridge = dev->bus ? dev->bus->self : nullptr;
	if (pcie_bus_config == bus_tune_off) {
		if (bridge && pci_is_pcie(bridge) && pcie_get_mps(dev) != pcie_get_mps(bridge))
			dev_warn(&dev->dev, "Max Payload Size %d, but upstream %s set to %d; if "
				 "necessary, use \"pci=pcie_bus_safe\" and report a bug\n",
				 pcie_get_mps(dev), pci_name(bridge), pcie_get_mps(bridge));
		return 0;
	}
	int old = pcie_get_mps(dev);
	configure_mps(dev, *static_cast<int *>(data));
	if (pcie_bus_config == bus_perf)
		configure_mrrs(dev);
	dev_info(&dev->dev, "Max Payload Size set to %4d/%4d (was %4d), Max Read Rq %4d\n",
		 pcie_get_mps(dev), 128 << dev->pcie_mpss, old, pcie_get_readrq(dev));
	return 0;
}

} // namespace

int
pcie_get_mps(pci_dev *dev)
{
	u16 ctl;
	pcie_capability_read_word(dev, exp_devctl, &ctl);
	return 128 << ((ctl & devctl_payload) >> payload_shift);
}

int
pcie_get_readrq(pci_dev *dev)
{
	u16 ctl;
	pcie_capability_read_word(dev, exp_devctl, &ctl);
	return 128 << ((ctl & devctl_readrq) >> readrq_shift);
}

int
pcie_set_mps(pci_dev *dev, int mps)
{
	if (!valid_size(mps))
		return -EINVAL;
	int code = size_code(mps);
	// pcie_mpss is the device's largest supported code: with 0, a request for 256 (code 1) is
	// refused before any write.
	if (code > dev->pcie_mpss)
		return -EINVAL;
	return pcie_capability_clear_and_set_word(dev, exp_devctl, devctl_payload,
						  u16(code << payload_shift));
}

int
pcie_set_readrq(pci_dev *dev, int rq)
{
	if (!valid_size(rq))
		return -EINVAL;
	// An oversized request is lowered, not refused: 4096 with a payload of 256 is written as 256.
	if (pcie_bus_config == bus_perf) {
		int mps = pcie_get_mps(dev);
		if (mps < rq)
			rq = mps;
	}
	return pcie_capability_clear_and_set_word(dev, exp_devctl, devctl_readrq,
						  u16(size_code(rq) << readrq_shift));
}

int
pcie_get_minimum_link(pci_dev *dev, u8 *speed, u8 *width)
{
	*speed = 0xff;
	*width = 0xff;
	// Climbs from the device to the root bus, which has no bridge. Speed and width are minimised
	// separately, so they may come from different links.
	for (; dev; dev = dev->bus ? dev->bus->self : nullptr) {
		u16 sta;
		// On failure the outputs keep the minimum of the links read so far.
		if (int err = pcie_capability_read_word(dev, exp_lnksta, &sta))
			return err;
		u8 s = pcie_link_speed[sta & 0xf], w = u8((sta >> 4) & 0x3f);
		if (s < *speed)
			*speed = s;
		if (w < *width)
			*width = w;
	}
	return 0;
}

void
pcie_bus_configure_settings(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	if (!bridge || !pci_is_pcie(bridge))
		return;
	// Code 0 is 128 bytes, which a policy other than off, safe or performance gives to every
	// device here.
	int code = 0;
	if (pcie_bus_config == bus_safe) {
		code = bridge->pcie_mpss;
		find_max_payload(bridge, &code);
		pci_walk_bus(bus, find_max_payload, &code);
	}
	// The bridge goes first because the performance policy caps the devices below by its new
	// payload.
	configure_device(bridge, &code);
	pci_walk_bus(bus, configure_device, &code);
}

} // namespace kernel
