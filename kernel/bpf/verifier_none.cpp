// The verifier is not built yet. Absent means: no program passes it, so a program type
// that a test image registers still loads nothing and nothing unchecked ever runs.
#include <kernel/errno.h>

#include "bpf_internal.h"

namespace kernel {

int
bpf_verify_program(bpf_prog *, const bpf_attr *)
{
	return -EINVAL;
}

} // namespace kernel
