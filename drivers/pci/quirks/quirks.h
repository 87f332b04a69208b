// The quirk hooks that the table of quirk_table.cpp names from other files: those of the
// final, enable, resume and suspend passes (quirks_later.cpp) and the chipset state they
// share with the header pass.
#pragma once

#include <kernel/device/pci.h>

namespace kernel {

extern int via_vlink_slot_low;	// -1: no VIA south bridge seen
extern int via_vlink_slot_high;
extern bool smbus_hidden_by_board;
extern void *ich6_root_block;	// held between the suspend and resume steps

// Final pass.
void quirk_no_d3_delay(pci_dev *dev);
void quirk_igfx_irq_off(pci_dev *dev);
void quirk_broadcom_vpd(pci_dev *dev);
void quirk_via_cx700(pci_dev *dev);
void quirk_nvidia_aer(pci_dev *dev);
void quirk_no_l0s(pci_dev *dev);
void quirk_e100_irq_off(pci_dev *dev);
void quirk_intel_pcie_pm(pci_dev *dev);
void quirk_no_msi(pci_dev *dev);
void quirk_450nx_restreaming(pci_dev *dev);
void quirk_mediagx_disconnect(pci_dev *dev);
void quirk_amd762_compliance(pci_dev *dev);
void quirk_cardbus_legacy(pci_dev *dev);
void quirk_amd8131_mmrbc(pci_dev *dev);
void quirk_xio2000a(pci_dev *dev);
void quirk_ati_northbridge(pci_dev *dev);
void quirk_limit_natoma(pci_dev *dev);
void quirk_limit_alimagik(pci_dev *dev);
void quirk_limit_viaetbf(pci_dev *dev);
void quirk_limit_vsfx(pci_dev *dev);
void quirk_via_southbridge(pci_dev *dev);
void quirk_limit_triton(pci_dev *dev);
void quirk_amd8151_agp(pci_dev *dev);
void quirk_sis_no_p2p(pci_dev *dev);
void quirk_isa_dma_hang(pci_dev *dev);
void quirk_piix3_passive_release(pci_dev *dev);
void quirk_parity_broken(pci_dev *dev);
// Enable pass.
void quirk_brcm_5719_readrq(pci_dev *dev);
void quirk_via_vlink(pci_dev *dev);
// The ICH6 SMBus sequence, one step per pass; the header pass runs all three.
void quirk_ich6_smbus_suspend(pci_dev *dev);
void quirk_ich6_smbus_resume_early(pci_dev *dev);
void quirk_ich6_smbus_resume(pci_dev *dev);
void quirk_ich6_smbus(pci_dev *dev);

} // namespace kernel
