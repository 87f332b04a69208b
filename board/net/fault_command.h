// The fault commands of one Ethernet controller, as a host test sends them on the board's
// control channel (after the port name, which the machine takes off):
//   rx-fault STATUS [length N]   the next frame delivered gets STATUS (bits within 0xfcff,
//                                e.g. 0x0001 FIFO overflow, 0x0002 CRC error, 0x0800 runt,
//                                0x4000 descriptor error) in its last descriptor and, with
//                                length, N (0-16383) as its length field; faults queue up
//   unplug                       the controller leaves the bus (all reads are ones)
//   plug                         it comes back, as after power-on
//   cable off                    the cable is pulled: the PHY loses its link and frames
//                                either side sends meanwhile are lost
//   cable on                     it is plugged in again (link only with a back-end)
//   partner 10|100 half|full     the link partner offers only that mode from now on; a link
//                                that is up is negotiated again
//   wedge-tx                     the transmitter hangs on the next frame until stopped
//   storm CAUSES N               the CSR5 causes (within 0x7fff) are set now and come back
//                                at once after each of the next N clears
// Numbers are decimal or 0x hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "tulip.h"

namespace board::net {

// Applies one command to the controller; the reply starts with "ok" or "error: ".
std::string tulip_fault_command(tulip &nic, std::string_view command);

} // namespace board::net
