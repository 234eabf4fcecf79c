"""``python -m tarsk``: the same command line as the ``tarsk`` console script."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
