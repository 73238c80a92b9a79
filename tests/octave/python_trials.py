"""Cuts the cases of a file written by trials_test.m with
vantorel.trials_from_events and prints each case's trials.

Input, per case: "case FS UNIT RECORDING START END" (RECORDING -1 for
none), "spikes N v...", "events N v...". Output, per case:
"cut COUNT LENGTH DROPPED", then one line of stamps per trial."""
import sys

import numpy as np

import vantorel


def main(path):
    lines = open(path).read().splitlines()
    for i in range(0, len(lines), 3):
        _, fs, unit, recording, start, end = lines[i].split()
        spikes = np.array([int(v) for v in lines[i + 1].split()[2:]], dtype=np.int64)
        events = np.array([float(v) for v in lines[i + 2].split()[2:]])
        window = (float(start), float(end))
        if unit == "samples":
            window = (int(float(start)), int(float(end)))
            events = events.astype(np.int64)
        recording = None if int(recording) < 0 else int(recording)
        cut = vantorel.trials_from_events(spikes, events, window, float(fs),
                                          unit=unit, recording_length=recording)
        print("cut", len(cut.trials), cut.trial_length, cut.dropped)
        for t in cut.trials:
            print(" ".join(str(int(v)) for v in t))


if __name__ == "__main__":
    main(sys.argv[1])
