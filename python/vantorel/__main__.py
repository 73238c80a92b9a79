"""``python3 -m vantorel``: the command line."""

from .cli import entry

raise SystemExit(entry())
