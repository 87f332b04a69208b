# The driver model: kernel objects and uevents, devices, buses, drivers, classes and the
# platform bus. Each group of files adds its own block below.
