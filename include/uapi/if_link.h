// The interface counters as link messages carry them: 23 unsigned 64-bit values in this
// order (also the names of the sysfs "statistics" files).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct link_stats64 {
	u64 rx_packets, tx_packets, rx_bytes, tx_bytes;
	u64 rx_errors, tx_errors, rx_dropped, tx_dropped;
	u64 multicast, collisions;
	u64 rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors;
	u64 rx_fifo_errors, rx_missed_errors;
	u64 tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors;
	u64 tx_window_errors;
	u64 rx_compressed, tx_compressed;
};
static_assert(sizeof(link_stats64) == 23 * 8);

// How a device's name was chosen (sysfs "name_assign_type", link messages).
constexpr unsigned char NET_NAME_UNKNOWN = 0;
constexpr unsigned char NET_NAME_ENUM = 1;
constexpr unsigned char NET_NAME_RENAMED = 4;

} // namespace kernel
