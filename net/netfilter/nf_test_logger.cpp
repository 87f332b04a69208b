// The test image's logger, "testlog": it counts the packets it is given and keeps the last
// prefix.
#include <lib/string.h>

#include "nf_test_components.h"

namespace kernel {

int nf_test_logger_calls;
char nf_test_logger_prefix[128];

namespace {

void
nf_test_log(net_namespace *, u8, unsigned, const sk_buff *, const net_device *,
	    const net_device *, const nf_log_info *, const char *prefix)
{
	nf_test_logger_calls++;
	strlcpy(nf_test_logger_prefix, prefix, sizeof nf_test_logger_prefix);
}

} // namespace

nf_log_backend nf_test_logger = {
	.name = "testlog", .type = NF_LOG_TYPE_LOG, .logfn = nf_test_log, .owner = nullptr};

} // namespace kernel
