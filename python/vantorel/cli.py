"""The vantorel command line: ``python3 -m vantorel`` or ``vantorel``. The
commands live in ``vantorel.commands``; here the parser is assembled and
the command asked for is run."""

from __future__ import annotations

import argparse
import signal
import sys

from ._checks import printable
from ._scoring import default_form
from ._version import VERSION
from .commands import COMMANDS, UsageError, window_argv
from .readers import file_being_read

_DESCRIPTION = """\
Oscillation score of neurons' spike trains.

  vantorel units DIR --band 4 100 --trial-length 3s [--fs 30000]
      scores every unit of a Kilosort/phy folder (spike_times.npy,
      spike_clusters.npy, and params.py for the sampling rate)
  vantorel units FILE.nwb --band 4 100 --events onsets.csv --window -0.5s 2.5s
      the same for an NWB file's units table, trials around events
  vantorel study MANIFEST --band 4 100 --trial-length 3s --csv study.csv
      every unit of every recording a CSV/TSV manifest lists, on local
      worker processes or a Dask cluster (--scheduler tls://host:8786)
  vantorel score FILE [--fs HZ --trial-length LEN --band FMIN FMAX]
      scores one neuron from a JSON or text file of trials

All take --surrogates K [--seed S] [--surrogate-kind KIND] [--jitter J] to
test each score against K surrogate spike trains and add its p-value and z.

Lengths are samples ("90000"), seconds ("3s") or milliseconds ("250ms");
seconds and milliseconds are rounded to the nearest sample.
"""

def parser() -> argparse.ArgumentParser:
    """The parser of every command; each sets ``run``, its body."""
    whole = argparse.ArgumentParser(
        prog="vantorel", description=_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    whole.add_argument("--version", action="version",
                       version=f"vantorel {VERSION}")
    commands = whole.add_subparsers(dest="command", required=True,
                                    metavar="{units,study,score}")
    for command in COMMANDS:
        command.add_parser(commands)
    return whole


# Exit statuses: a refused input or option (one line naming it), and the
# unexpected (a failing system, a fault of this program).
REFUSED, FAILED = 2, 1


def main(argv=None) -> int:
    args = None
    argv = sys.argv[1:] if argv is None else list(argv)
    try:
        args = parser().parse_args(window_argv(argv))
        if getattr(args, "form", "") is None:
            # Not given: the robust form, or the classic one for --correction.
            args.form = default_form(None, getattr(args, "correction", None))
        # What the outputs' provenance records as the command line.
        args.command_line = ["vantorel", *map(str, argv)]
        return args.run(args)
    except (UsageError, ValueError) as error:
        # Refused included: a request that would destroy or mix results.
        print(f"vantorel: error: {_one_line(error)}", file=sys.stderr)
        return REFUSED
    except OSError as error:
        print(f"vantorel: error: {_one_line(error)}", file=sys.stderr)
        return FAILED
    except KeyboardInterrupt:
        print("vantorel: interrupted", file=sys.stderr)
        return 130
    except MemoryError:
        print(f"vantorel: error: out of memory while {_doing(args)}",
              file=sys.stderr)
        return FAILED
    except Exception as error:  # the last resort: one line, no traceback
        print(f"vantorel: unexpected error while {_doing(args)}: "
              f"{type(error).__name__}: {_one_line(error)}", file=sys.stderr)
        return FAILED


def _one_line(error: BaseException) -> str:
    """An error's message on one line, control characters escaped."""
    return printable(str(error))[:2000]


def _doing(args) -> str:
    """"reading FILE": what the command was at, for the last resort."""
    path = file_being_read()
    if path is not None:
        return f"reading {printable(path)}"
    given = next((getattr(args, name) for name in ("directory", "manifest",
                                                   "file")
                  if getattr(args, name, None) is not None), None)
    return ("starting" if given is None else
            f"working on {printable(given)}")


# The exit status of a run ended by a signal: 128 + its number, as a shell
# reports it.
_SIGNALLED = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}


class _Stops:
    """The first Ctrl-C, SIGTERM or SIGHUP stops the command as Ctrl-C does
    (KeyboardInterrupt: the rows so far kept, the workers and the study's
    folders cleaned up); any later one is let pass, so that a second
    Ctrl-C cannot cut that clean-up short or end the process by the
    signal instead of its status."""

    def __init__(self):
        self.first = None

    def __call__(self, number, frame):
        if self.first is not None:
            return
        self.first = number
        raise KeyboardInterrupt


def entry() -> int:
    """The command line as a program: main() with the stopping signals
    answered once (see _Stops); its exit status, 128 + the signal's number
    when a signal stopped it."""
    stops = _Stops()
    for number in _SIGNALLED:
        # A signal ignored when the program started (nohup, a background
        # job) stays ignored.
        if signal.getsignal(number) is not signal.SIG_IGN:
            signal.signal(number, stops)
    try:
        code = main()
    except KeyboardInterrupt:  # between the command's end and here
        code = 130
    if stops.first is not None and code == 130:
        code = _SIGNALLED[stops.first]
    return code
