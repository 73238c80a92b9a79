"""The commands of ``vantorel``: one module each (``score``, ``units``,
``study``) with its part of the parser (``add_parser``) and its body
(``main(args)``; for units and study a ``run`` that takes the typed
request and output paths ``main`` builds from the arguments). What only
the commands share lives in the private modules beside them: the options
(``_options``), the units run's request and plan (``_plan``), the table
and its columns (``_table``), the files a run writes (``_outputs``) and
the worker threads (``_workers``). The commands use the library below
them; nothing there imports them."""

from . import score, study, units
from ._options import Refused, UsageError, window_argv

# The commands, in the order the help lists them.
COMMANDS = (units, study, score)

__all__ = ["COMMANDS", "Refused", "UsageError", "window_argv"]
