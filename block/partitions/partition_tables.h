// The partition-table parsers the walk tries, in this order: GPT, then MBR.
#pragma once

namespace kernel {

struct partition_scan_state;

// Each: 1 when it recognised the disk, 0 when the disk is not its kind, negative when it
// could not read the disk.
[[nodiscard]] int gpt_partition(partition_scan_state *state);
[[nodiscard]] int mbr_partition(partition_scan_state *state);

// The "gpt" boot option: a GPT is looked for without a protective MBR, and its alternate
// header at the last LBA when the primary names none that is valid.
extern bool gpt_forced;

} // namespace kernel
