// Parsing an Ethernet address from its colon-separated text form. The whole form is checked
// before the output is written, so a bad address leaves the caller's copy as it was.
#include <lib/text/ctype.h>
#include <lib/string.h>
#include <lib/text/hexdump.h>
#include <lib/text/mac_pton.h>

namespace kernel {

bool
mac_pton(const char *s, u8 *mac)
{
	if (strnlen(s, 3 * ETH_ALEN - 1) < 3 * ETH_ALEN - 1)
		return false;
	for (unsigned i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(static_cast<u8>(s[i * 3])) || !isxdigit(static_cast<u8>(s[i * 3 + 1])))
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	for (unsigned i = 0; i < ETH_ALEN; i++)
		mac[i] = static_cast<u8>((hex_to_bin(s[i * 3]) << 4) | hex_to_bin(s[i * 3 + 1]));
	return true;
}

} // namespace kernel
