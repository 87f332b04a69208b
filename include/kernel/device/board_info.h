// Board descriptions of devices on buses that cannot be probed (MDIO and I2C), recorded at
// start-up for the bus drivers that come later; nothing built in registers one, so the lists
// serve loadable bus drivers.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

// A device on an MDIO bus: the bus's name, the device's address on it, its driver's data.
struct mdio_board_info {
	const char *bus_id;
	int mdio_addr;
	const void *platform_data;
};
static_assert(sizeof(mdio_board_info) == 12);

// A device on an I2C bus: its type name, flags, address, driver data, the architecture's
// data, its firmware node and its interrupt.
struct i2c_board_info {
	char type[20];
	u16 flags;
	u16 addr;
	void *platform_data;
	void *archdata;
	void *of_node;
	int irq;
};
static_assert(sizeof(i2c_board_info) == 40);

struct mdio_board_entry {
	list_link list;
	mdio_board_info board_info;
};
static_assert(sizeof(mdio_board_entry) == 20);

struct i2c_devinfo {
	list_link list;
	int busnum;
	i2c_board_info board_info;
};

// The lists and their locks; bus numbers below __i2c_first_dynamic_bus_num are the board's.
extern list_link __mdio_board_list;
extern mutex __mdio_board_lock;
extern list_link __i2c_board_list;
extern rw_semaphore __i2c_board_lock;
extern int __i2c_first_dynamic_bus_num;

// Copies n records onto the MDIO list (one allocation for all): 0 or -ENOMEM. May sleep.
[[nodiscard]] int mdio_board_info_register(const mdio_board_info *info, unsigned n);
// Copies n records of bus busnum onto the I2C list, one node each, and keeps dynamic bus
// numbers above busnum: 0, or -ENOMEM with the nodes already added kept. May sleep.
[[nodiscard]] int i2c_board_info_register(int busnum, const i2c_board_info *info, unsigned n);

} // namespace kernel
