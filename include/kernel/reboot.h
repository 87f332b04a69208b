// Restarting the machine.
#pragma once

namespace kernel {

// Restarts the machine at once, without shutting devices down.
void emergency_restart();

} // namespace kernel
