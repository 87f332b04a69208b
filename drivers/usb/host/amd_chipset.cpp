// AMD chipsets whose USB controllers need the PLL kept on during isochronous transfers:
// the south bridge (found by its SMBus function) and north bridge, probed once and shared
// by the host-controller drivers that query them.
#include <asm/mm/io.h>
#include <kernel/device/pci.h>
#include <kernel/locking/spinlock.h>
#include <kernel/usb/pci_quirks.h>

namespace kernel {

namespace {

enum nb_type { NB_NONE, NB_RS780E, NB_RS880, NB_RS690 };	// 0x9601, 0x1510, 0x9600

struct amd_chipset_info {
	pci_dev *nb_dev;
	pci_dev *smbus_dev;
	int nb_type;
	int sb_gen;
	u8 sb_rev;
	int isoc_reqs;
	int probe_count;
	int probe_result;
};

spinlock amd_lock;
amd_chipset_info amd_info;

// The SMBus function with its reference, and its generation (0 when there is none).
pci_dev *
find_smbus(int *gen, u8 *rev)
{
	pci_dev *dev = pci_get_device(0x1002, 0x4385, nullptr);
	if (!dev)
		dev = pci_get_device(0x1022, 0x780b, nullptr);
	*gen = dev ? usb_amd_generation(dev->vendor, dev->device, dev->revision) : 0;
	*rev = dev ? dev->revision : 0;
	return dev;
}

pci_dev *
find_northbridge(int *type)
{
	static const struct {
		u16 device;
		int type;
	} nbs[] = {{0x9601, NB_RS780E}, {0x1510, NB_RS880}, {0x9600, NB_RS690}};
	for (const auto &nb : nbs) {
		if (pci_dev *dev = pci_get_device(0x1022, nb.device, nullptr)) {
			*type = nb.type;
			return dev;
		}
	}
	*type = NB_NONE;
	return nullptr;
}

// Generations 1, 6, 7 and late SB700s need no PLL workaround.
bool
needs_pll_fix(int gen, u8 rev)
{
	return gen != 0 && gen != 1 && gen != 6 && gen != 7 && !(gen == 2 && rev >= 0x3c);
}

void
probe(amd_chipset_info *info)
{
	*info = {};
	info->smbus_dev = find_smbus(&info->sb_gen, &info->sb_rev);
	if (!needs_pll_fix(info->sb_gen, info->sb_rev)) {
		pci_dev_put(info->smbus_dev);
		info->smbus_dev = nullptr;
		return;
	}
	info->nb_dev = find_northbridge(&info->nb_type);
	printk(KERN_DEBUG "QUIRK: Enable AMD PLL fix\n");
	info->probe_result = 1;
}

// The power-management block's address: through the south bridge's index/data ports, or
// the SMBus function's configuration on the SB700; 0 when the chipset has none.
u32
pm_block_address(const amd_chipset_info &info)
{
	if (info.sb_gen >= 3 && info.sb_gen <= 5) {
		void *index = ioport_map(0xcd6, 1), *data = ioport_map(0xcd7, 1);
		iowrite8(0xe0, index);
		u32 addr = ioread8(data);
		iowrite8(0xe1, index);
		addr |= u32(ioread8(data)) << 8;
		return addr;
	}
	if (info.sb_gen == 2 && info.sb_rev <= 0x3b) {
		u32 addr;
		pci_read_config_dword(info.smbus_dev, 0xf0, &addr);
		return addr;
	}
	return 0;
}

void
southbridge_pll(const amd_chipset_info &info, bool disable)
{
	u32 addr = pm_block_address(info);
	if (!addr)
		return;
	void *index = ioport_map(addr, 4), *data = ioport_map(addr + 4, 4);
	iowrite32(0x30, index);
	iowrite32(0x40, data);
	iowrite32(0x34, index);
	u32 val = ioread32(data);
	if (disable)
		val = (val & ~0x08u) | (1u << 4) | (1u << 9);
	else
		val = (val | 0x08u) & ~((1u << 4) | (1u << 9));
	iowrite32(val, data);
}

u32
nb_read(pci_dev *nb, u32 reg)
{
	pci_write_config_dword(nb, 0xe0, reg);
	u32 v;
	pci_read_config_dword(nb, 0xe4, &v);
	return v;
}

void
nb_write(pci_dev *nb, u32 reg, u32 v)
{
	pci_write_config_dword(nb, 0xe0, reg);
	pci_write_config_dword(nb, 0xe4, v);
}

void
northbridge_pll(const amd_chipset_info &info, bool on)
{
	pci_dev *nb = info.nb_dev;
	if (!nb)
		return;
	u32 bit = on ? 1 : 0;
	if (info.nb_type == NB_RS780E || info.nb_type == NB_RS690) {
		u32 v = nb_read(nb, 0x10040);
		v &= ~((1u << 12) | (1u << 0) | (1u << 3) | (1u << 4) | (1u << 9));
		v |= (bit << 3) | ((!bit) << 4) | ((!bit) << 9) | (bit << 0) | (bit << 12);
		nb_write(nb, 0x10040, v);
		v = nb_read(nb, 0x10002);
		v = (v & ~(1u << 8)) | (bit << 8);
		nb_write(nb, 0x10002, v);
	} else if (info.nb_type == NB_RS880) {
		static const u32 regs[] = {0x01100012, 0x01100013};
		for (u32 reg : regs) {
			u32 v = nb_read(nb, reg);
			v = on ? (v | 0x1f80) : (v & ~0x1f80u);
			nb_write(nb, reg, v);
		}
	}
}

// disable 1: one more caller needs the PLL workaround; the first switches it on.
void
amd_quirk_pll(bool disable)
{
	amd_chipset_info info;
	{
		spin_irq_guard guard(&amd_lock);
		if (disable) {
			if (++amd_info.isoc_reqs != 1)
				return;
		} else if (--amd_info.isoc_reqs > 0) {
			return;
		}
		info = amd_info;
	}
	southbridge_pll(info, disable);
	northbridge_pll(info, !disable);
}

int
probed_generation()
{
	usb_amd_find_chipset_info();
	spin_irq_guard guard(&amd_lock);
	return amd_info.sb_gen;
}

} // namespace

int
usb_amd_generation(u16 vendor, u16 device, u8 rev)
{
	if (vendor == 0x1002 && device == 0x4385) {
		if (rev >= 0x10 && rev <= 0x1f)
			return 1;
		if (rev >= 0x30 && rev <= 0x3f)
			return 2;
		if (rev >= 0x40 && rev <= 0x4f)
			return 3;
		return 7;
	}
	if (vendor == 0x1022 && device == 0x780b) {
		if (rev >= 0x11 && rev <= 0x14)
			return 4;
		if (rev >= 0x15 && rev <= 0x18)
			return 5;
		if (rev >= 0x39 && rev <= 0x3a)
			return 6;
		return 7;
	}
	return 0;
}

// The probe runs without the lock (it looks devices up); a caller that finished first
// wins and the other's references are dropped.
int
usb_amd_find_chipset_info()
{
	{
		spin_irq_guard guard(&amd_lock);
		if (amd_info.probe_count > 0) {
			amd_info.probe_count++;
			return amd_info.probe_result;
		}
	}
	amd_chipset_info info;
	probe(&info);
	int result;
	pci_dev *drop_nb = nullptr, *drop_smbus = nullptr;
	{
		spin_irq_guard guard(&amd_lock);
		if (amd_info.probe_count > 0) {
			amd_info.probe_count++;
			result = amd_info.probe_result;
			drop_nb = info.nb_dev;
			drop_smbus = info.smbus_dev;
		} else {
			amd_info = info;
			amd_info.isoc_reqs = 0;
			amd_info.probe_count = 1;
			result = info.probe_result;
		}
	}
	pci_dev_put(drop_nb);
	pci_dev_put(drop_smbus);
	return result;
}

void
usb_amd_dev_put()
{
	pci_dev *nb, *smbus;
	{
		spin_irq_guard guard(&amd_lock);
		if (--amd_info.probe_count > 0)
			return;
		nb = amd_info.nb_dev;
		smbus = amd_info.smbus_dev;
		amd_info = {};
	}
	pci_dev_put(nb);
	pci_dev_put(smbus);
}

void
usb_amd_quirk_pll_disable()
{
	amd_quirk_pll(true);
}

void
usb_amd_quirk_pll_enable()
{
	amd_quirk_pll(false);
}

int
usb_amd_pll_users()
{
	spin_irq_guard guard(&amd_lock);
	return amd_info.isoc_reqs;
}

int
usb_hcd_amd_remote_wakeup_quirk(pci_dev *)
{
	return probed_generation() == 6;
}

bool
usb_amd_hang_symptom_quirk()
{
	usb_amd_find_chipset_info();
	spin_irq_guard guard(&amd_lock);
	return amd_info.sb_gen == 1 ||
	       (amd_info.sb_gen == 2 && (amd_info.sb_rev == 0x3a || amd_info.sb_rev == 0x3b));
}

bool
usb_amd_prefetch_quirk()
{
	return probed_generation() == 3;
}

void
sb800_prefetch(pci_dev *pdev, int on)
{
	u16 misc;
	pci_read_config_word(pdev, 0x50, &misc);
	pci_write_config_word(pdev, 0x50, on ? u16(misc | 0x300) : u16(misc & ~0x300));
}

} // namespace kernel
