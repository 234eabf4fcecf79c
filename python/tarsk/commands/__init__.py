"""The subcommands of the ``tarsk`` command line, one module each.

Each module has ``register(commands)``, which adds its parser and sets
``func`` to the function that runs it and returns the exit status.
"""
