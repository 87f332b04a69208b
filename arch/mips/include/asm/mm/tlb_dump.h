// The TLB report of the machine-check path.
#pragma once

namespace kernel {

void tlb_dump_all();

} // namespace kernel
