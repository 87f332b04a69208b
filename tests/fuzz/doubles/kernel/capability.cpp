// Capabilities: the calling task holds them when fuzz::capable says so.
#include <kernel/cred/capability.h>

#include "fuzz.h"

namespace fuzz {

bool capable = true;

} // namespace fuzz

namespace kernel {

bool
ns_capable(user_namespace *, int)
{
	return fuzz::capable;
}

} // namespace kernel
