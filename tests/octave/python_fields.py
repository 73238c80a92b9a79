"""Prints, for each case of a JSON file written by front_ends_test.m, what
the Python front ends give: the binding's score and test fields under the
MEX struct's names (the result tables' pairs, bins counted from 1 as the
MEX counts them), the library's row note and verdict, and the command
line's (vantorel score --json).

Input: {"cases": [{"fs", "trial_length", "band", "trials", "form",
"interval", "surrogates", "seed", "kind", "jitter"}, ...]}. Output: one JSON list,
one object per case: {"score": {...}, "test": {...} or null, "note",
"verdict", "cli_note", "cli_verdict"}; NaN and None both print as null."""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

import vantorel
from vantorel import _core


def plain(value, kind):
    """A Python field's value as JSON holds it, bins from 1."""
    if value is None:
        return None
    if kind == "bin":
        return value + 1
    if kind == "bin pair":
        return [value[0] + 1, value[1] + 1]
    if isinstance(value, np.ndarray):
        return [None if math.isnan(v) else v for v in value.tolist()]
    if isinstance(value, tuple):
        return list(value)
    if isinstance(value, float) and math.isnan(value):
        return None
    return value


def as_mex(found, table):
    return {camel: plain(found[snake], kind)
            for snake, camel, kind in table
            if snake is not None and camel is not None and snake in found}


def main(path):
    out = []
    for case in json.load(open(path))["cases"]:
        trials = [np.asarray(t, dtype=np.float64) for t in case["trials"]]
        fs, length = case["fs"], case["trial_length"]
        fmin, fmax = case["band"]
        form, interval = case["form"], case["interval"]
        found = _core.score(trials, fs, length, fmin, fmax, 1, False,
                            form=form, bin_seconds=0.001, interval=interval)
        entry = {"score": as_mex(found, _core.SCORE_FIELDS), "test": None}
        entry["score"]["rate"] = found["rate"]
        k = case["surrogates"]
        if k and found["reason"] is None:
            jitter = case["jitter"]
            test = _core.significance(trials, fs, length, fmin, fmax, k,
                                      case["seed"], case["kind"], jitter, 1,
                                      form=form)
            entry["test"] = as_mex(test, _core.TEST_FIELDS)
            row = vantorel.significance(trials, fs, length, fmin, fmax,
                                        surrogates=k, seed=case["seed"],
                                        kind=case["kind"],
                                        jitter=jitter or None,
                                        form=form).as_row()
        else:  # no test, or none to run: the library says why
            row = vantorel.significance(trials, fs, length, fmin, fmax,
                                        surrogates=max(k, 1), form=form,
                                        kind=case["kind"],
                                        jitter=case["jitter"] or None).as_row()
        entry["note"], entry["verdict"] = row["note"], row["verdict"]
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "trials.json")
            result = os.path.join(folder, "result.json")
            json.dump({"fs": fs, "trial_length": length, "band": [fmin, fmax],
                       "trials": case["trials"]}, open(source, "w"))
            command = [sys.executable, "-m", "vantorel", "score", source,
                       "--form", form, "--json", result]
            if k:
                command += ["--surrogates", str(k), "--seed",
                            str(case["seed"]), "--surrogate-kind",
                            case["kind"]]
                if case["jitter"]:
                    command += ["--jitter", str(case["jitter"])]
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            written = json.load(open(result))
        entry["cli_note"] = written["note"]
        entry["cli_verdict"] = written["verdict"]
        out.append(entry)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
