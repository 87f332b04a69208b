// "ecb(arc4)" ("ecb(arc4)-generic"), the ARC4 stream over scatter lists as a blkcipher.
#pragma once

namespace kernel {

// Registers it; the device-level init function, after "arc4".
int ecb_arc4_module_init();

} // namespace kernel
