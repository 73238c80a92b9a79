"""``python3 -m vantorel``: the command line."""

from .cli import main

raise SystemExit(main())
