"""The vantorel command line: ``python3 -m vantorel`` or ``vantorel``. The
commands live in ``vantorel.commands``; here the parser is assembled and
the command asked for is run."""

from __future__ import annotations

import argparse
import sys

from ._version import VERSION
from .commands import COMMANDS, Refused, UsageError, window_argv

_DESCRIPTION = """\
Oscillation score of neurons' spike trains.

  vantorel units DIR --band 4 100 --trial-length 3s [--fs 30000]
      scores every unit of a Kilosort/phy folder (spike_times.npy,
      spike_clusters.npy, and params.py for the sampling rate)
  vantorel units FILE.nwb --band 4 100 --events onsets.csv --window -0.5s 2.5s
      the same for an NWB file's units table, trials around events
  vantorel study MANIFEST --band 4 100 --trial-length 3s --csv study.csv
      every unit of every recording a CSV/TSV manifest lists, on local
      worker processes or a Dask cluster (--scheduler tcp://host:8786)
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


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    try:
        args = parser().parse_args(window_argv(argv))
        # What the outputs' provenance records as the command line.
        args.command_line = ["vantorel", *map(str, argv)]
        return args.run(args)
    except Refused as error:
        print(f"vantorel: error: {error}", file=sys.stderr)
        return 2
    except (UsageError, ValueError, OSError) as error:
        print(f"vantorel: error: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("vantorel: interrupted", file=sys.stderr)
        return 130
