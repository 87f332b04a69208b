// The chips the driver serves, one row per chip identifier (rows 0, 1 and 13 are empty), and
// the media each interface port stands for.
#include "tulip.h"

namespace kernel {

// Static data that gives the shared code its per-chip behaviour. The chip identifier is the index,
// so the order of the rows must not change and the empty rows must stay. The last two columns work
// together: tulip_media_tick only schedules the work, so its rows name one, while the other timers
// do their job themselves and have a null work.
const tulip_chip_info tulip_chip_table[TULIP_CHIP_COUNT] = {
	{},
	{},
	{"Digital DS21140 Tulip", 0x80, 0x0001EBEF, 0x1007, tulip_media_tick, tulip_media_work},
	{"Digital DS21142/43 Tulip", 0x80, 0x0801FBFF, 0x115B, tulip_media_tick,
	 tulip_21142_media_work},
	{"Lite-On 82c168 PNIC", 0x100, 0x0001FBEF, 0x0081, tulip_pnic_timer, nullptr},
	{"Macronix 98713 PMAC", 0x80, 0x0001EBEF, 0x0007, tulip_mxic_timer, nullptr},
	{"Macronix 98715 PMAC", 0x100, 0x0001EBEF, 0x0002, tulip_mxic_timer, nullptr},
	{"Macronix 98725 PMAC", 0x100, 0x0001EBEF, 0x0002, tulip_mxic_timer, nullptr},
	{"ASIX AX88140", 0x80, 0x0001FBFF, 0x0227, tulip_media_tick, tulip_media_work},
	{"Lite-On PNIC-II", 0x100, 0x0801FBFF, 0x1441, tulip_pnic2_timer, nullptr},
	{"ADMtek Comet", 0x100, 0x0001ABEF, 0x0821, tulip_comet_timer, nullptr},
	{"Compex 9881 PMAC", 0x80, 0x0001EBEF, 0x0007, tulip_mxic_timer, nullptr},
	{"Intel DS21145 Tulip", 0x80, 0x0801FBFF, 0x105B, tulip_media_tick, tulip_media_work},
	{},
	{"Conexant LANfinity", 0x100, 0x0001EBEF, 0x0011, tulip_media_tick, tulip_media_work},
	{"Infineon ADM8668", 0x100, 0x0001A451, 0x0820, tulip_media_tick, tulip_media_work},
};

// Indexed by dev->if_port and printed with %s, so unused ports hold empty strings, not null
// pointers.
const char *const tulip_media_names[32] = {
	"10baseT", "10base2", "AUI", "100baseTx", "10baseT-FDX", "100baseTx-FDX", "100baseT4",
	"100baseFx", "100baseFx-FDX", "MII 10baseT", "MII 10baseT-FDX", "MII", "10baseT(forced)",
	"MII 100baseTx", "MII 100baseTx-FDX", "MII 100baseT4", "MII 100baseFx-HDX",
	"MII 100baseFx-FDX", "Home-PNA 1Mbps", "Invalid-19", "", "", "", "", "", "", "", "", "",
	"", "", "Transceiver reset",
};

// Runs parallel to tulip_media_names. Twenty entries are written; ports 20 to 31 are zero and so
// have no capability.
const u8 tulip_media_cap[32] = {
	0x00, 0x00, 0x00, 0x10, 0x03, 0x13, 0x10, 0x18, 0x1B, 0x04,
	0x07, 0x05, 0x00, 0x14, 0x17, 0x14, 0x1C, 0x1F, 0x00, 0x00,
};

} // namespace kernel
