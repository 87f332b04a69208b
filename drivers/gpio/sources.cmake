# Sources of drivers/gpio.
