# Sources of drivers/amba.
