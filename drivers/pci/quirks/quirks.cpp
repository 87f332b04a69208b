// Quirks: pci_fixup_device runs, at a fixed point of a function's life (a pass), the hook
// of every record of that pass's sub-table that matches the function. The table itself is
// quirk_table.cpp; the hooks of the early and header passes live there too.
#include <kernel/device/pci.h>

#include "../pci.h"

namespace kernel {

u8 pci_final_fixups_done;

namespace {

bool
fixup_matches(const pci_fixup *f, const pci_dev *dev)
{
	return (f->class_ == 0xffffffff || f->class_ == (dev->class_ >> f->class_shift)) &&
	       (f->vendor == 0xffff || f->vendor == dev->vendor) &&
	       (f->device == 0xffff || f->device == dev->device);
}

} // namespace

void
pci_fixup_device(int pass, pci_dev *dev)
{
	if (pass < 0 || pass > pci_fixup_suspend_late)
		return;
	if (pass == pci_fixup_final && !pci_final_fixups_done)
		return;
	const pci_fixup_section &s = pci_fixup_sections[pass];
	for (const pci_fixup *f = s.begin; f < s.end; f++)
		if (fixup_matches(f, dev))
			f->hook(dev);
}

} // namespace kernel
