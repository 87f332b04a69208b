// What the LLC core's files share: the type and station handlers (read under RCU).
#pragma once

#include <kernel/net/dev/llc.h>

namespace kernel {

extern llc_type_handler llc_type_handlers[2];
extern llc_station_handler llc_station_handler_fn;

} // namespace kernel
