#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets: fuzz/corpus/<target>/<seed>.

The seeds follow the input layouts described at the top of each
<target>_fuzzer.cpp and cover the shapes that matter: the worked examples,
unsorted trains, duplicates, negative and int-limit time stamps, invalid
windows and inputs, and for the estimator empty and invalid trials, refused
bands and rates, resource limits and ordinary rhythmic trial sets.

Run it from anywhere; it replaces the files it writes and leaves others.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
INT_MIN = -(2**31)
INT_MAX = 2**31 - 1


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def i32(v):
    return struct.pack("<i", v)


def f32(v):
    return struct.pack("<f", v)


def f32_bits(bits):
    return struct.pack("<I", bits)


# Train encodings of readTrain (fuzz_input.h).
def raw_train(stamps, sort=False):
    return u8(0 | (4 if sort else 0)) + u16(len(stamps)) + b"".join(i32(t) for t in stamps)


def offset_train(base, offsets, sort=False):
    return (u8(1 | (4 if sort else 0)) + u16(len(offsets)) + i32(base)
            + b"".join(struct.pack("<h", o) for o in offsets))


def step_train(base, steps):
    return u8(2) + u16(len(steps)) + i32(base) + bytes(steps)


def walk_train(base, steps, sort=False):
    return (u8(3 | (4 if sort else 0)) + u16(len(steps)) + i32(base)
            + b"".join(struct.pack("<b", s) for s in steps))


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % 2**64
        return (self.state >> 11) / float(2**53)


def rhythmic_steps(rng, length, period, rate):
    """Steps (each below 256) of a train that fires mostly near multiples of
    `period` samples, about `rate` spikes per sample on average."""
    steps, last = [], 0
    for t in range(length):
        phase = (t % period) / period
        p = rate * (3.0 if phase < 0.25 else 0.3)
        if rng.next() < p and t - last < 256:
            steps.append(t - last)
            last = t
    return steps


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- spike_correlogram ------------------------------------------------------
# flags, M, L, normalisation byte [, raw normalisation], train A [, train B]
# [, negative counts].
def correlogram(flags, m, l, norm_byte, a, b=None, raw_norm=None, tail=b""):
    data = u8(flags) + i32(m) + i32(l) + u8(norm_byte)
    if raw_norm is not None:
        data += i32(raw_norm)
    data += a
    if b is not None:
        data += b
    return data + tail


SAME = 1
NORM_1 = 2  # (2 % 4) - 1 == 1
NORM_0 = 1


def correlogram_seeds():
    t = "spike_correlogram"
    write(t, "worked_example", correlogram(SAME, 4, 10, NORM_1, raw_train([1, 2, 12, 25])))
    write(t, "unsorted_scan_stops", correlogram(SAME, 10, 200, NORM_0, raw_train([5, 100, 6])))
    write(t, "unsorted_first_later", correlogram(SAME, 10, 200, NORM_0, raw_train([100, 5])))
    write(t, "coincident", correlogram(SAME, 8, 100, NORM_0, raw_train([3, 3, 3])))
    write(t, "lag_equals_window", correlogram(SAME, 8, 8, NORM_0, raw_train([0, 8, 16])))
    write(t, "negative_segments",
          correlogram(SAME, 10, 10, NORM_1, raw_train([-15, -5, 5, 15])))
    write(t, "two_trains_partnerless",
          correlogram(0, 4, 10, NORM_1, raw_train([1, 11, 21]), raw_train([2, 22])))
    write(t, "two_trains_a_ends_first",
          correlogram(0, 4, 10, NORM_0, raw_train([1, 2]), raw_train([3, 15])))
    write(t, "two_trains_other_segment",
          correlogram(0, 4, 10, NORM_0, raw_train([8]), raw_train([9, 11, 25])))
    write(t, "two_trains_disjoint",
          correlogram(0, 4, 10, NORM_1, raw_train([1, 2]), raw_train([13, 15])))
    limits = [INT_MIN, INT_MIN + 1, -4097, -1, 0, 1, 4097, INT_MAX - 1, INT_MAX]
    write(t, "int_limits_long_segment",
          correlogram(SAME, 4096, INT_MAX, NORM_0, raw_train(limits)))
    write(t, "int_limits_short_segment",
          correlogram(0, 1, 1, NORM_0, raw_train(limits), raw_train(list(reversed(limits)))))
    write(t, "int_limits_offsets",
          correlogram(SAME, 4096, 65536, NORM_0, offset_train(INT_MAX - 100, [-32768, 0, 200, 32767, 5])))
    write(t, "invalid_window_zero", correlogram(SAME, 0, 10, NORM_0, raw_train([1, 2])))
    write(t, "invalid_window_negative", correlogram(SAME, -8, -4, NORM_0, raw_train([1, 2])))
    write(t, "invalid_window_wider", correlogram(SAME, 9, 8, NORM_0, raw_train([1, 2])))
    write(t, "invalid_window_l_min", correlogram(SAME, 8, INT_MIN, NORM_0, raw_train([INT_MIN])))
    # Null train A (bit 1), zero count (mode 2 of an empty train), negative
    # count for B (bits 5-6 = 3, one i32 follows).
    write(t, "null_train", correlogram(0x02, 8, 100, NORM_1, raw_train([1, 2]), raw_train([3])))
    write(t, "empty_train", correlogram(0, 8, 100, NORM_1, raw_train([]), raw_train([3])))
    write(t, "negative_count",
          correlogram(0x60, 8, 100, NORM_0, raw_train([1, 2]), raw_train([3]), tail=i32(5)))
    write(t, "half_count", correlogram(0x08 | SAME, 8, 100, NORM_0, raw_train([1, 2, 3, 4])))
    write(t, "normalize_raw_two",
          correlogram(0x80 | SAME, 4, 10, 0, raw_train([1, 2, 12, 25]), raw_norm=2))
    rng = Lcg(7)
    dense = rhythmic_steps(rng, 6000, 25, 0.08)
    write(t, "dense_sorted", correlogram(SAME, 64, 1000, NORM_0, step_train(1000, dense)))
    write(t, "dense_two_trains",
          correlogram(0, 128, 2000, NORM_1, step_train(-3000, dense),
                      step_train(-2990, list(reversed(dense)))))
    walk = [int(rng.next() * 40) - 18 for _ in range(300)]
    write(t, "random_walk_unsorted", correlogram(SAME, 32, 300, NORM_0, walk_train(-500, walk)))
    write(t, "random_walk_sorted",
          correlogram(SAME, 32, 300, NORM_0, walk_train(-500, walk, sort=True)))
    write(t, "many_duplicates", correlogram(SAME, 16, 64, NORM_1, step_train(0, [0] * 1500)))


# --- oscillation_score_estimator ------------------------------------------
RATE = {1000.0: 0, 1024.0: 1, 500.0: 2, 32.0: 5, 20000.0: 8, 30000.0: 9, 0.0: 10,
        -1000.0: 11, "nan": 12, 16.0: 13, 1.0: 15}
EDGE = {4.0: 0, 10.0: 1, 12.0: 2, 30.0: 3, 1.0: 4, 0.5: 5, 100.0: 6, 40.0: 7, 500.0: 8,
        499.0: 9, 0.0: 10, -1.0: 11, "nan": 12, "inf": 13, "denormal": 14, 250.0: 15}
LENGTH = {1024: 0, 2000: 1, 3000: 2, 5000: 3, 256: 4, 8: 5, 16: 6, 100: 7, 4096: 8, 1: 9,
          512: 10, 10000: 11}


def rate_table(key):
    return u8(RATE[key])


def rate_raw(value):
    return u8(224) + f32(value)


def band_table(fmin, fmax):
    return u8(128) + u8(EDGE[fmin]) + u8(EDGE[fmax])


def band_fraction(low, high):
    return u8(0) + u8(low) + u8(high)


def band_raw(fmin, fmax):
    return u8(192) + fmin + fmax


def length_table(value):
    return u8(LENGTH[value])


def length_u16(value):
    return u8(128) + u16(value)


def length_raw(value):
    return u8(224) + i32(value)


def arguments(trials, mode=7, tail=b""):
    return u8((trials << 3) | mode) + tail


def trial(train, mode=0, tail=b""):
    # The per-trial byte comes before the train; a negative count (mode 3)
    # reads its i32 after the train.
    return u8(mode) + train + tail


def rhythmic_trials(seed, count, length, period, rate):
    rng = Lcg(seed)
    trials = []
    for i in range(count):
        steps = rhythmic_steps(rng, length, period, rate)
        trials.append(trial(step_train(i * length, steps)))
    return trials


def estimator(rate, band, length, args, trials=()):
    return rate + band + length + args + b"".join(trials)


def estimator_seeds():
    t = "oscillation_score_estimator"
    rhythm = rhythmic_trials(11, 3, 2000, 25, 0.04)
    write(t, "rhythm_40hz", estimator(rate_table(1000.0), band_table(10.0, 100.0),
                                      length_table(2000), arguments(3), rhythm))
    write(t, "rhythm_full_band", estimator(rate_table(1000.0), band_table(30.0, 500.0),
                                           length_table(2000), arguments(3), rhythm))
    write(t, "rhythm_fraction_band", estimator(rate_table(1024.0), band_fraction(9, 90),
                                               length_u16(2000), arguments(3), rhythm))
    # fs = 32 Hz, Fmin = 12 Hz, Fmax = 16 Hz: X = 8, the smallest window.
    write(t, "window_8", estimator(rate_table(32.0), band_fraction(191, 255), length_table(16),
                                   arguments(2), [trial(raw_train([1, 2, 3, 9])),
                                                  trial(raw_train([17, 20, 30]))]))
    write(t, "window_8_shorter_trial",
          estimator(rate_table(32.0), band_fraction(191, 255), length_table(8), arguments(1),
                    [trial(raw_train([0]))]))
    write(t, "empty_and_invalid_trials",
          estimator(rate_table(1000.0), band_table(30.0, 100.0), length_table(1024),
                    arguments(5), [trial(raw_train([])),                     # no spikes
                                   trial(raw_train([5, 6]), mode=2),         # count 0
                                   trial(raw_train([5, 6]), mode=3, tail=i32(9)),  # negative
                                   trial(raw_train([7]), mode=4),            # null array
                                   trial(raw_train([10, 20, 300]))]))
    write(t, "all_trials_empty",
          estimator(rate_table(1000.0), band_table(30.0, 100.0), length_table(1024),
                    arguments(3), [trial(raw_train([]))] * 3))
    write(t, "unsorted_int_limits",
          estimator(rate_table(1000.0), band_table(30.0, 500.0), length_raw(INT_MAX),
                    arguments(2), [trial(raw_train([INT_MAX, 0, INT_MIN, -1, 1, INT_MAX])),
                                   trial(walk_train(INT_MIN + 10, [3, -5, 7, -2, 0, 0, 9]))]))
    write(t, "rate_default_nan", estimator(rate_table("nan"), band_table(10.0, 100.0),
                                           length_table(2000), arguments(3), rhythm))
    write(t, "rate_default_negative", estimator(rate_table(-1000.0), band_table(12.0, 500.0),
                                                length_table(1024), arguments(3), rhythm))
    write(t, "rate_default_zero", estimator(rate_table(0.0), band_table(4.0, 499.0),
                                            length_table(1024), arguments(3), rhythm))
    write(t, "rate_raw_infinite", estimator(rate_raw(float("inf")), band_table(10.0, 100.0),
                                            length_table(2000), arguments(3), rhythm))
    write(t, "rate_raw_denormal",
          estimator(rate_raw(5.6e-45), band_raw(f32_bits(1), f32_bits(2)), length_table(1024),
                    arguments(3), rhythm))
    write(t, "rate_raw_huge_resource_limit",
          estimator(rate_raw(1.0e9), band_raw(f32(0.01), f32(100.0)), length_raw(2000000000),
                    arguments(3), rhythm))
    write(t, "rate_raw_max_float",
          estimator(rate_raw(3.4028235e38), band_raw(f32(1.0e30), f32(1.0e38)),
                    length_raw(INT_MAX), arguments(1), [trial(raw_train([1, 2]))]))
    write(t, "window_beyond_trial",
          estimator(rate_table(1000.0), band_table(4.0, 100.0), length_u16(1023), arguments(3),
                    rhythm))
    for name, fmin, fmax in (("band_fmin_zero", 0.0, 100.0), ("band_empty", 30.0, 30.0),
                             ("band_fmax_above_half", 4.0, "inf"), ("band_nan", "nan", 100.0),
                             ("band_negative", -1.0, 10.0), ("band_denormal", "denormal", 100.0)):
        write(t, name, estimator(rate_table(1000.0), band_table(fmin, fmax), length_table(2000),
                                 arguments(3), rhythm))
    write(t, "band_raw_nan_payload",
          estimator(rate_table(1000.0), band_raw(f32_bits(0x7fc00001), f32_bits(0xff800000)),
                    length_table(2000), arguments(3), rhythm))
    for name, mode, tail in (("arguments_null_trains", 0, b""), ("arguments_null_counts", 1, b""),
                             ("arguments_no_trials", 2, b""),
                             ("arguments_negative_trials", 3, i32(12345))):
        write(t, name, estimator(rate_table(1000.0), band_table(10.0, 100.0), length_table(2000),
                                 arguments(3, mode, tail), rhythm))
    write(t, "arguments_negative_length",
          estimator(rate_table(1000.0), band_table(10.0, 100.0), length_raw(-2000), arguments(3),
                    rhythm))
    write(t, "arguments_zero_length",
          estimator(rate_table(1000.0), band_table(10.0, 100.0), length_u16(0), arguments(3),
                    rhythm))
    write(t, "many_trials",
          estimator(rate_table(500.0), band_table(30.0, 100.0), length_table(512), arguments(31),
                    rhythmic_trials(5, 31, 512, 10, 0.05)))


if __name__ == "__main__":
    correlogram_seeds()
    estimator_seeds()
