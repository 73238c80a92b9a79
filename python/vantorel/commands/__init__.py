"""The commands of ``vantorel``: one module each (``score``, ``units``,
``study``) with its part of the parser (``add_parser``) and its body
(``main``). What only the commands share lives in the private modules
beside them: the options (``_options``), the units' plan (``_plan``), the
table and its columns (``_table``), the files a run writes
(``_outputs``) and the worker threads (``_workers``)."""

from . import score, study, units
from ._options import UsageError, window_argv

# The commands, in the order the help lists them.
COMMANDS = (units, study, score)

__all__ = ["COMMANDS", "UsageError", "window_argv"]
