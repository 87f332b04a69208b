// Virtual-channel state over a reset or a power transition: the port control word, the
// arbitration tables and each channel's resource control, kept in the function's extended
// save buffer of each virtual-channel capability. One walk of the registers serves three
// purposes: sizing the buffer (no buffer given), saving and restoring. Restoring reloads the
// tables and re-enables channels on both ends of the link.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "../pci.h"
#include "../reset/reset.h"
#include "../reset/saved_state.h"
#include "vc.h"

namespace kernel {

namespace {

// Registers relative to the capability, as PCI Express lays them out.
constexpr int vc_port_cap1 = 0x04, vc_port_cap2 = 0x08;
constexpr int vc_port_ctrl = 0x0c, vc_port_status = 0x0e;
constexpr int vc_res_cap = 0x10, vc_res_ctrl = 0x14, vc_res_status = 0x1a;
constexpr int vc_res_stride = 12;

constexpr u32 cap1_evcc = 0x7, cap1_lpevcc = 0x70;
constexpr unsigned cap1_lpevcc_shift = 4, cap1_arb_size_shift = 10;
constexpr u16 port_ctrl_load_table = 0x1, port_status_table_pending = 0x1;
constexpr u32 res_ctrl_load_table = 1u << 16, res_ctrl_arb_select = 0x7u << 17;
constexpr u32 res_ctrl_id = 0x7u << 24, res_ctrl_enable = 1u << 31;
constexpr unsigned res_ctrl_id_shift = 24;
constexpr u16 res_status_table_pending = 0x1, res_status_negotiating = 0x2;

constexpr int port_type_root_port = 4, port_type_downstream = 6;

struct vc_kind {
	u16 id;
	const char *name;
};
// The order the save buffers are made and used in.
constexpr vc_kind vc_kinds[] = {
	{PCI_EXT_CAP_ID_MFVC, "MFVC"},
	{PCI_EXT_CAP_ID_VC, "VC"},
	{PCI_EXT_CAP_ID_VC9, "VC9"},
};

u32
read_dword(pci_dev *dev, int where)
{
	u32 v;
	pci_read_config_dword(dev, where, &v);
	return v;
}

// The phases of the port's virtual-channel arbitration table (32, 64 or 128), 0 without one.
unsigned
vc_arb_phases(u32 cap2)
{
	if (cap2 & 0x8)
		return 128;
	if (cap2 & 0x4)
		return 64;
	if (cap2 & 0x2)
		return 32;
	return 0;
}

// The phases of a channel's port arbitration table, 0 without one.
unsigned
port_arb_phases(u32 res_cap)
{
	if (res_cap & 0x20)
		return 256;
	if (res_cap & 0x18)
		return 128;
	if (res_cap & 0x04)
		return 64;
	if (res_cap & 0x02)
		return 32;
	return 0;
}

// Moves a table of bytes between the registers at where and the buffer, a double word at
// a time.
void
move_table(pci_dev *dev, int where, u8 *buf, unsigned bytes, bool save)
{
	for (unsigned i = 0; i < bytes; i += 4) {
		u32 v;
		if (save) {
			pci_read_config_dword(dev, where + int(i), &v);
			memcpy(buf + i, &v, 4);
		} else {
			memcpy(&v, buf + i, 4);
			pci_write_config_dword(dev, where + int(i), v);
		}
	}
}

// The other end of the link of channel id: the control of the bridge's channel with the
// same ID, or -1 (with *bridge null) when there is none.
int
link_partner(pci_dev *dev, u16 kind, u8 id, pci_dev **bridge)
{
	*bridge = nullptr;
	if (kind == PCI_EXT_CAP_ID_VC9 || pci_is_root_bus(dev->bus) || !dev->bus->self)
		return -1;
	pci_dev *up = dev->bus->self;
	int pos = pci_find_ext_capability(up, PCI_EXT_CAP_ID_VC);
	if (!pos)
		return -1;
	unsigned evcc = read_dword(up, pos + vc_port_cap1) & cap1_evcc;
	for (unsigned i = 1; i <= evcc; i++) {
		int ctrl_pos = pos + vc_res_ctrl + int(i) * vc_res_stride;
		if (((read_dword(up, ctrl_pos) & res_ctrl_id) >> res_ctrl_id_shift) == id) {
			*bridge = up;
			return ctrl_pos;
		}
	}
	return -1;
}

// Enables the channel whose control is at ctrl_pos, the other end of its link first; a
// root or downstream port leaves that to the device below it.
void
vc_enable(pci_dev *dev, u16 kind, int ctrl_pos)
{
	int type = pci_pcie_type(dev);
	if (type == port_type_root_port || type == port_type_downstream)
		return;
	u32 ctrl = read_dword(dev, ctrl_pos);
	u8 id = u8((ctrl & res_ctrl_id) >> res_ctrl_id_shift);
	pci_dev *bridge;
	int far_pos = link_partner(dev, kind, id, &bridge);
	if (bridge) {
		u32 far = read_dword(bridge, far_pos);
		if (far & res_ctrl_enable)
			pci_write_config_dword(bridge, far_pos, far & ~res_ctrl_enable);
		pci_write_config_dword(bridge, far_pos, far | res_ctrl_enable);
	}
	pci_write_config_dword(dev, ctrl_pos, ctrl | res_ctrl_enable);
	// The status word sits 6 bytes after the control double word.
	if (!pci_wait_for_clear_bit(dev, ctrl_pos + 6, res_status_negotiating))
		dev_err(&dev->dev, "VC%d negotiation stuck pending\n", id);
	if (bridge && !pci_wait_for_clear_bit(bridge, far_pos + 6, res_status_negotiating))
		dev_err(&bridge->dev, "VC%d negotiation stuck pending\n", id);
}

void
restore_port_table_load(pci_dev *dev, int pos)
{
	u16 ctrl;
	pci_read_config_word(dev, pos + vc_port_ctrl, &ctrl);
	pci_write_config_word(dev, pos + vc_port_ctrl, u16(ctrl | port_ctrl_load_table));
	if (!pci_wait_for_clear_bit(dev, pos + vc_port_status, port_status_table_pending))
		dev_err(&dev->dev, "VC arbitration table failed to load\n");
}

// One channel's resource control: the saved value with the current enable bit, the port
// arbitration table loaded when the channel uses one, and the channel enabled when it was.
void
restore_resource_control(pci_dev *dev, u16 kind, int pos, unsigned i, u32 saved)
{
	int ctrl_pos = pos + vc_res_ctrl + int(i) * vc_res_stride;
	u32 now = read_dword(dev, ctrl_pos);
	u32 v = (saved & ~res_ctrl_enable) | (now & res_ctrl_enable);
	pci_write_config_dword(dev, ctrl_pos, v);
	if (saved & res_ctrl_arb_select) {
		pci_write_config_dword(dev, ctrl_pos, v | res_ctrl_load_table);
		if (!pci_wait_for_clear_bit(dev, pos + vc_res_status + int(i) * vc_res_stride,
					    res_status_table_pending))
			dev_err(&dev->dev, "VC%u port arbitration table failed to load\n", i);
	}
	if ((saved ^ now) & res_ctrl_enable)
		vc_enable(dev, kind, ctrl_pos);
}

// The walk: with buf null only the length is counted.
int
vc_walk(pci_dev *dev, int pos, u8 *buf, bool save)
{
	int len = 0;
	// Only the enabling of a restore cares which kind this is.
	u16 kind = buf && !save ? u16(read_dword(dev, pos) & 0xffff) : 0;
	u32 cap1 = read_dword(dev, pos + vc_port_cap1);
	u32 cap2 = read_dword(dev, pos + vc_port_cap2);
	unsigned evcc = cap1 & cap1_evcc;
	unsigned lpevcc = (cap1 & cap1_lpevcc) >> cap1_lpevcc_shift;
	unsigned entry_bits = 1u << ((cap1 >> cap1_arb_size_shift) & 3);

	if (buf) {
		u16 ctrl;
		if (save) {
			pci_read_config_word(dev, pos + vc_port_ctrl, &ctrl);
			memcpy(buf, &ctrl, 2);
		} else {
			memcpy(&ctrl, buf, 2);
			pci_write_config_word(dev, pos + vc_port_ctrl, ctrl);
		}
	}
	len += 2;

	int table = int((cap2 >> 24) & 0xff) * 16;
	if (lpevcc && table) {
		unsigned bytes = (lpevcc + 1) * vc_arb_phases(cap2) * 4 / 8;
		if (buf && bytes) {
			move_table(dev, pos + table, buf + len, bytes, save);
			if (!save)
				restore_port_table_load(dev, pos);
		}
		len += int(bytes);
	}

	for (unsigned i = 0; i <= evcc; i++) {
		u32 res_cap = read_dword(dev, pos + vc_res_cap + int(i) * vc_res_stride);
		int port_table = int((res_cap >> 24) & 0xff) * 16;
		if (port_table) {
			unsigned bytes = entry_bits * port_arb_phases(res_cap) / 8;
			if (buf && bytes)
				move_table(dev, pos + port_table, buf + len, bytes, save);
			len += int(bytes);
		}
		// The buffer is packed: the double words after the 2-byte port control are
		// not aligned.
		if (buf) {
			u32 ctrl;
			if (save) {
				ctrl = read_dword(dev, pos + vc_res_ctrl + int(i) * vc_res_stride);
				memcpy(buf + len, &ctrl, 4);
			} else {
				memcpy(&ctrl, buf + len, 4);
				restore_resource_control(dev, kind, pos, i, ctrl);
			}
		}
		len += 4;
	}
	return len;
}

} // namespace

int
pci_vc_save_restore_buffer(pci_dev *dev, int pos, pci_cap_saved_state *buf, bool save)
{
	int len = vc_walk(dev, pos, nullptr, save);
	if (!buf)
		return len;
	if (u32(len) != buf->cap.size) {
		dev_err(&dev->dev, "VC save buffer size does not match @0x%x\n", pos);
		return -ENOMEM;
	}
	vc_walk(dev, pos, buf->cap.data(), save);
	return 0;
}

void
pci_allocate_vc_save_buffers(pci_dev *dev)
{
	for (const vc_kind &k : vc_kinds) {
		int pos = pci_find_ext_capability(dev, k.id);
		if (!pos)
			continue;
		int len = pci_vc_save_restore_buffer(dev, pos, nullptr, false);
		if (pci_add_capability_save_buffer(dev, k.id, true, u32(len)))
			dev_err(&dev->dev, "unable to preallocate %s save buffer\n", k.name);
	}
}

int
pci_save_vc_state(pci_dev *dev)
{
	for (const vc_kind &k : vc_kinds) {
		int pos = pci_find_ext_capability(dev, k.id);
		if (!pos)
			continue;
		pci_cap_saved_state *s = pci_find_saved_cap(dev, k.id, true);
		if (!s) {
			dev_err(&dev->dev, "%s buffer not found in %s\n", k.name, "pci_save_vc_state");
			return -ENOMEM;
		}
		if (int rc = pci_vc_save_restore_buffer(dev, pos, s, true)) {
			dev_err(&dev->dev, "%s save unsuccessful %s\n", k.name, "pci_save_vc_state");
			return rc;
		}
	}
	return 0;
}

void
pci_vc_state_restore(pci_dev *dev)
{
	for (const vc_kind &k : vc_kinds) {
		int pos = pci_find_ext_capability(dev, k.id);
		pci_cap_saved_state *s = pos ? pci_find_saved_cap(dev, k.id, true) : nullptr;
		if (s)
			(void)pci_vc_save_restore_buffer(dev, pos, s, false);
	}
}

} // namespace kernel
