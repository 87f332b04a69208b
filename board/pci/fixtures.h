// Named PCI bus descriptions for testing the kernel's PCI layer: what is plugged into the
// board's slot (the real board has nothing there).
//
//   none    the real board: the host bridge alone
//   card    slot 1: the test function (1 MiB memory BAR backed by RAM with a doorbell,
//           256-byte I/O BAR, INTA, a power-management capability whose state bits
//           take effect)
//   bridge  slot 2: a PCI-to-PCI bridge with two test functions behind it (slots 0 and 1,
//           INTA and INTB) and a second bridge (slot 2) behind the first
//   wide    slot 3: a multifunction device, functions 0, 1 and 3; function 0 has a 16 MiB
//           64-bit prefetchable BAR and an 8 GiB one that no 32-bit system can place
//   faulty  functions that break the rules: identifiers answering "retry" for a few
//           reads (slot 4) or for ever (slot 5), header type 3 (slot 6), a normal
//           header with a bridge's class (slot 7), a capability list that loops (slot 8)
//   pcie    slot 9: PCI Express functions with function-level reset (function 0, nothing
//           pending; function 2, its transactions-pending bit never clears) and one with
//           the advanced-features reset (function 1)
//   pm      slot 10: a function whose power-management state bits take effect
//   pm-refuse  the same function staying in D0 whatever is written
//   lone    slot 11: a bridge with one function behind it that has no reset of its own
//   usb     slot 12: UHCI, OHCI, EHCI and xHCI controllers (functions 0-3) that firmware
//           owns at power-on and gives up when asked; slot 13: an EHCI controller of
//           vendor 0x184e
//   usb-stuck  slot 14: controllers whose firmware never gives up and that never reset,
//           get ready or halt, an xHCI capability list past the registers, an EHCI
//           legacy capability that links to itself (board/pci/usb.h)
//   quirk-ids  slots 16-24: functions with the identifiers of quirk and reset table rows
// The option takes a comma-separated list; fixtures sharing a slot cannot be combined.
#pragma once

#include <string>
#include <vector>

#include "description.h"

namespace board::pci {

// The descriptions of the fixtures of a comma-separated list; false for an unknown
// name.
bool fixture_devices(const std::string &names, std::vector<function_desc> &out);
// The names, for the option's error message.
std::string fixture_names();

} // namespace board::pci
