#!/usr/bin/env python3
"""Where a units run's work goes, row by row, on one thread: for a sample
of the units of a simulated recording of real size (estimate_check's
banded_recording: 2 minutes at 30 kHz, a fifth of the units rhythmic in
each of delta, theta, beta and gamma), each band's rows are cut, scored
with the robust form's bootstrap interval as the run scores them, scored
without it, and tested as the run tests them (up to K surrogates, the
sequential rule on or off), and prints a Markdown table of the seconds
each part took, summed over the sample (docs/performance.md holds one).

    PYTHONPATH=build/python /usr/bin/python3 scripts/scan_cost.py [UNITS [EVERY [K]]]

UNITS units in the recording (400), every EVERY-th of them timed (7: a
unit's rhythm follows its index modulo 5, so a step of 5 or 10 would time
the units of one band's rhythm alone),
K surrogates at most (1000). The default scan's bands, and the one band
--band 4 100 --trial-length 3s with and without the sequential rule.
"""

import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from estimate_check import banded_recording  # noqa: E402

from vantorel._scoring import score_of, significance_of  # noqa: E402
from vantorel.commands._options import SurrogateOptions  # noqa: E402
from vantorel.commands._plan import UnitsRequest, plan_units  # noqa: E402


def timed(call):
    started = time.perf_counter()
    value = call()
    return value, time.perf_counter() - started


def rows(folder, every, surrogates, sequential, **one_band):
    """(band, rows, cut s, score and interval s, score alone s, test s,
    surrogates drawn) for each band of the run."""
    plan = plan_units(UnitsRequest(
        path=folder, surrogates=SurrogateOptions(
            surrogates, sequential="on" if sequential else "off"),
        **one_band))
    test = plan.test.settings(1)
    robust = plan.form.name == "robust"
    for band in plan.bands:
        if not band.fits:
            continue
        arguments = (plan.fs, band.trial_length, band.band.fmin,
                     band.band.fmax)
        sums = [0.0, 0.0, 0.0, 0.0]
        drawn = tested = 0
        for unit in plan.units[::every]:
            trials, cut = timed(lambda: plan.trials(unit, band))
            result, scoring = timed(lambda: score_of(
                trials, *arguments, plan.form, 1, False, robust))
            _, alone = timed(lambda: score_of(trials, *arguments, plan.form,
                                              1, False, False))
            testing = 0.0
            if result.scored:
                found, testing = timed(lambda: significance_of(
                    trials, *arguments, test, False, plan.form, result))
                drawn += found.surrogates_used
                tested += 1
            for k, value in enumerate((cut, scoring, alone, testing)):
                sums[k] += value
        yield (band.label, tested, *sums, drawn)


def main() -> None:
    units = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    every = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    surrogates = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    one = dict(band=(4.0, 100.0), trial_length="3s")
    print(f"{units} units, every {every}th timed, K = {surrogates}, one "
          f"thread\n")
    print("| run | band | rows | cut | score and interval | of it, the "
          "score | test | surrogates drawn | per surrogate |")
    print("|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch) / "banded"
        banded_recording(folder, units)
        for name, sequential, options in (
                ("default scan", True, {}),
                ("one band", True, one),
                ("one band, --sequential off", False, one)):
            total = [0, 0.0, 0.0, 0.0, 0.0, 0]
            for band, tested, cut, scoring, alone, testing, drawn in rows(
                    folder, every, surrogates, sequential, **options):
                for k, value in enumerate((tested, cut, scoring, alone,
                                           testing, drawn)):
                    total[k] += value
                print(f"| {name} | {band} | {tested} | {cut:.2f} s | "
                      f"{scoring:.2f} s | {alone:.2f} s | {testing:.2f} s | "
                      f"{drawn} | {1000 * testing / max(drawn, 1):.3f} ms |",
                      flush=True)
            tested, cut, scoring, alone, testing, drawn = total
            print(f"| {name} | all | {tested} | {cut:.2f} s | "
                  f"{scoring:.2f} s | {alone:.2f} s | {testing:.2f} s | "
                  f"{drawn} | {1000 * testing / max(drawn, 1):.3f} ms |",
                  flush=True)


if __name__ == "__main__":
    main()
