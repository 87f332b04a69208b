// I/O-port cookies: ports are offsets from the port base, as far as the 64 KB port space
// reaches.
#include <asm/mm/io.h>

namespace kernel {

void *
ioport_map(unsigned long port, unsigned)
{
	if (port >= 0x10000)
		return nullptr;
	return reinterpret_cast<void *>(io_port_base + port);
}

void
ioport_unmap(void *)
{
}

} // namespace kernel
