// ICMP errors are recorded, not sent: fuzz::icmp_sent holds the last one's type, code and
// information word, and the count.
#include <kernel/net/ipv4/icmp.h>

#include "fuzz.h"

namespace fuzz {

icmp_error last_icmp;
int icmp_errors;

} // namespace fuzz

namespace kernel {

void
icmp_send(sk_buff *, int type, int code, u32 info)
{
	fuzz::last_icmp = {type, code, info};
	fuzz::icmp_errors++;
}

} // namespace kernel
