#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets: fuzz/corpus/<target>/<seed>.

The seeds follow the input layouts described at the top of each
<target>_fuzzer.cpp and cover the shapes that matter: the worked examples,
unsorted trains, duplicates, negative and int-limit time stamps, invalid
windows and inputs, for the estimator empty and invalid trials, refused
bands and rates, resource limits and ordinary rhythmic trial sets, and for
the argument conversion valid calls with row, column and N-D cell arrays,
every refusal that a small input can reach, int-limit time stamps of every
class, empty lists and empty trials.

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
    # Train A counted in bins: rate, bin width in seconds, Fmax after it all.
    def binning(fs, seconds, fmax):
        return f32(fs) + struct.pack("<d", seconds) + f32(fmax)
    write(t, "binned_30khz_1ms",
          correlogram(SAME, 8, 90000, NORM_0, raw_train([0, 29, 30, 59, 89999, -1, -31]),
                      tail=binning(30000.0, 0.001, 100.0)))
    # 44.1 kHz in 1 ms bins: s / w rounds up to a whole number here.
    write(t, "binned_quotient_rounds_up",
          correlogram(SAME, 8, 100, NORM_0, raw_train([1709831970, INT_MAX, INT_MIN]),
                      tail=binning(44100.0, 0.001, 100.0)))
    write(t, "binned_24khz_length",
          correlogram(SAME, 8, 73242, NORM_0, raw_train([24, 25, 48, 49, 73241]),
                      tail=binning(24414.0625, 0.001, 500.0)))
    write(t, "binned_refused_narrow",
          correlogram(SAME, 8, 100, NORM_0, raw_train([1, 2]), tail=binning(1000.0, 0.0005, 100.0)))
    write(t, "binned_refused_wide",
          correlogram(SAME, 8, 100, NORM_0, raw_train([1, 2]), tail=binning(30000.0, 0.01, 100.0)))
    write(t, "binned_refused_nan",
          correlogram(SAME, 8, 100, NORM_0, raw_train([1, 2]),
                      tail=binning(30000.0, float("nan"), 100.0)))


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


# --- argument_conversion ----------------------------------------------------
# A capacity byte, then five views (tag, dims, values, elements); see the top
# of argument_conversion_fuzzer.cpp.
CLASSES = ["double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32",
           "int64", "uint64", "logical", "char", "cell", "struct", "other", "absent"]
FORMATS = {"double": "<d", "single": "<f", "int8": "<b", "uint8": "<B", "int16": "<h",
           "uint16": "<H", "int32": "<i", "uint32": "<I", "int64": "<q", "uint64": "<Q"}
SIZE_MAX = 2**64 - 1
LARGE_DIMS = [0, 1, 2, INT_MAX, INT_MAX + 1, 2**32, SIZE_MAX, SIZE_MAX // 2 + 1]
RAW, EDGES, WALK = 0, 1, 2


def extent(e):
    if e < 16:
        return u8(e)
    if e < 65536:
        return u8(128) + u16(e)
    if e in LARGE_DIMS:
        return u8(192 + LARGE_DIMS.index(e))
    return u8(248) + struct.pack("<Q", e)


def view(cls, values=None, dims=None, count=None, cplx=False, sparse=False, withheld=False,
         fill=RAW, misalign=0, base=0, fractions=None, elements=None):
    """One view. values: the numbers of a numeric array (raw values, edge
    indices or walk steps, by fill); dims: explicit dims, else the role's
    default (count, for the list and a trial); elements: the encoded views of
    a cell array."""
    tag = (CLASSES.index(cls) | (16 if cplx else 0) | (32 if sparse else 0)
           | (64 if dims is not None else 0) | (128 if withheld else 0))
    data = u8(tag)
    if cls == "absent":
        return data
    if dims is not None:
        data += u8(len(dims) - 2) + b"".join(extent(e) for e in dims)
    elif count is not None:
        data += u8(count)
    if values:  # an empty array has no fill byte
        data += u8(fill | (misalign << 2))
        if fill == RAW:
            data += b"".join(struct.pack(FORMATS[cls], v) for v in values)
        elif fill == EDGES:
            data += bytes(values)
        else:
            data += i32(base)
            for k, step in enumerate(values):
                data += struct.pack("<b", step)
                if cls in ("double", "single"):
                    data += u8(fractions[k] if fractions else 128)
    if elements is not None:
        data += b"".join(elements)
    return data


def scalar(value, cls="double"):
    return view(cls, [value])


def row(values, cls="double", **kw):
    return view(cls, values, count=len(values), **kw)


def column(values, cls="double"):
    return view(cls, values, dims=[len(values), 1])


def cells(elements, dims=None):
    if dims is None:
        return view("cell", count=len(elements), elements=elements)
    return view("cell", dims=dims, elements=elements)


def call(fs=None, length=None, trials=None, fmin=None, fmax=None, capacity=255, tail=b""):
    return (u8(capacity) + (fs or scalar(1000.0)) + (length or scalar(2000.0))
            + (trials or cells([row([30.0, 10.0, 20.0]), row([]), row([5.5])]))
            + (fmin or scalar(4.0)) + (fmax or scalar(100.0)) + tail)


# The made-up result whose message is checked after the conversion's own.
CODES = {"trial_list_too_long": 11, "trial_too_long": 16, "time_stamp_out_of_range": 18,
         "out_of_memory": 19}


def made_up_result(code, argument, trial, shift_trial, stamp, shift_stamp):
    return (u8(code) + u8(argument - 1) + struct.pack("<I", trial) + u8(32 if shift_trial else 0)
            + struct.pack("<I", stamp) + u8(32 if shift_stamp else 0))


def conversion_seeds():
    t = "argument_conversion"
    write(t, "valid_call", call())
    write(t, "row_cell_of_columns",
          call(trials=cells([column([12.9, -3.7, 40.0]), column([7.2])])))
    write(t, "column_cell", call(trials=cells([row([30.0, 10.0]), column([20.0, 5.0])],
                                              dims=[2, 1])))
    write(t, "nd_vector_cell", call(trials=cells([view("double", [3.0, 1.0, 2.0],
                                                       dims=[1, 1, 3]),
                                                  row([4.0])], dims=[1, 1, 2, 1])))
    write(t, "integer_scalars",
          call(fs=scalar(30000, "int64"), length=scalar(65535, "uint16"),
               fmin=scalar(4.5, "single"), fmax=scalar(255, "uint8")))
    write(t, "nearest_float_scalars",
          call(fs=scalar(1000.1), fmin=scalar(float("-inf")),
               fmax=scalar(float.fromhex("0x1.fffffefffffffp+127"))))
    write(t, "nearest_float_negative_limits",
          call(fs=scalar(float.fromhex("-0x1.fffffefffffffp+127")),
               fmin=scalar(float.fromhex("-0x1.ffffffp+127")),
               fmax=scalar(float.fromhex("-0x1.fffffep+127"))))
    write(t, "non_finite_frequencies",
          call(fs=scalar(float("nan")), fmin=scalar(float.fromhex("0x1.ffffffp+127")),
               fmax=scalar(SIZE_MAX, "uint64")))
    # Empty lists: nothing after the list is read, whatever it is.
    for name, dims in (("empty_list", [0, 0]), ("empty_list_row", [1, 0]),
                       ("empty_list_huge_dims", [0, SIZE_MAX, 3])):
        write(t, name, call(trials=cells([], dims=dims), fmin=view("char", dims=[1, 3])))
    write(t, "empty_trials",
          call(trials=cells([view("absent"), view("double", dims=[0, 0], withheld=True),
                             view("double", dims=[0, 3]), view("int16", count=0),
                             view("single", dims=[2, 3, 0]),
                             view("double", dims=[SIZE_MAX, 0])])))
    write(t, "all_trials_empty", call(trials=cells([view("absent")] * 4)))
    # Int-limit time stamps of every class: the values at both ends of the
    # int range that still convert, then each class's first value outside.
    inside = {"double": [INT_MIN, INT_MAX, 2147483647.9999998, -2147483648.9999995, -0.5],
              "single": [-2147483648.0, 2147483520.0, -0.75, 16777217.0],
              "int8": [-128, 127, 0], "uint8": [255, 0], "int16": [-32768, 32767],
              "uint16": [65535, 0], "int32": [INT_MIN, INT_MAX, -1],
              "uint32": [INT_MAX, 0], "int64": [INT_MIN, INT_MAX, -1],
              "uint64": [INT_MAX, 0]}
    outside = {"double": 2147483648.0, "single": 2147483648.0, "uint32": INT_MAX + 1,
               "int64": INT_MIN - 1, "uint64": SIZE_MAX}
    write(t, "int_limit_stamps_every_class",
          call(length=scalar(INT_MAX, "int32"),
               trials=cells([row(inside[c], c) for c in inside])))
    for c, value in outside.items():
        write(t, "stamp_outside_int_" + c,
              call(trials=cells([row(inside[c], c), row(inside[c] + [value], c)])))
    write(t, "stamp_edges_double", call(trials=cells([row(list(range(40)), fill=EDGES)])))
    write(t, "stamp_edges_int64", call(trials=cells([row(list(range(30)), "int64", fill=EDGES)])))
    write(t, "stamp_edges_uint64",
          call(trials=cells([row(list(range(30)), "uint64", fill=EDGES)])))
    # Refusals, one argument spoilt at a time.
    refusals = {
        "fs_char": dict(fs=view("char", dims=[1, 4])),
        "fs_logical": dict(fs=view("logical")),
        "fs_cell": dict(fs=cells([row([1000.0])], dims=[1, 1])),
        "fs_struct": dict(fs=view("struct", dims=[SIZE_MAX, SIZE_MAX])),
        "fs_absent": dict(fs=view("absent")),
        "fs_complex": dict(fs=view("double", [1000.0], cplx=True)),
        "fs_complex_withheld": dict(fs=view("double", cplx=True, withheld=True)),
        "fs_empty": dict(fs=view("double", dims=[1, 0])),
        "fs_empty_null": dict(fs=view("double", dims=[0, 0], withheld=True)),
        "length_not_scalar": dict(length=view("double", [2000.0, 3000.0], dims=[1, 2])),
        "length_sparse": dict(length=view("double", [2000.0], sparse=True)),
        "length_nan": dict(length=scalar(float("nan"))),
        "length_minus_inf": dict(length=scalar(float("-inf"), "single")),
        "length_2_pow_31": dict(length=scalar(2147483648.0)),
        "length_uint64_max": dict(length=scalar(SIZE_MAX, "uint64")),
        "list_double": dict(trials=row([1.0, 2.0])),
        "list_absent": dict(trials=view("absent")),
        "list_struct": dict(trials=view("struct", count=1)),
        "list_matrix": dict(trials=cells([row([1.0]), row([2.0]), row([3.0]), row([4.0])],
                                         dims=[2, 2])),
        "trial_char": dict(trials=cells([row([1.0]), view("char", count=4)])),
        "trial_struct": dict(trials=cells([row([1.0]), row([2.0]), view("struct", count=1)])),
        "trial_cell": dict(trials=cells([cells([row([1.0])])])),
        "trial_cell_withheld": dict(trials=cells([view("cell", count=3, withheld=True)])),
        "trial_logical": dict(trials=cells([row([1.0]), view("logical", count=2)])),
        "trial_logical_sparse": dict(trials=cells([view("logical", count=2, sparse=True)])),
        "trial_complex": dict(trials=cells([row([1.0, 2.0], cplx=True)])),
        "trial_complex_huge": dict(trials=cells([view("double", dims=[1, 2**32], cplx=True,
                                                      withheld=True)])),
        "trial_complex_empty": dict(trials=cells([view("double", dims=[0, 0], cplx=True)])),
        "trial_sparse": dict(trials=cells([row([1.0]), row([2.0]), row([3.0], sparse=True)])),
        "trial_matrix": dict(trials=cells([row([1.0]), view("double", [1.0, 2.0, 3.0, 4.0],
                                                            dims=[2, 2])])),
        "trial_matrix_nan": dict(trials=cells([view("double", [float("nan")] * 4,
                                                    dims=[2, 2])])),
        "trial_1x2x2": dict(trials=cells([view("int32", [1, 2, 3, 4], dims=[1, 2, 2])])),
        "stamp_nan": dict(trials=cells([row([1.0, 2.0, float("nan")])])),
        "stamp_inf_single": dict(trials=cells([row([1.0]), row([5.0, float("inf")], "single")])),
        "stamp_minus_inf": dict(trials=cells([row([float("-inf")])])),
        "stamp_below_int": dict(trials=cells([row([-2147483649.0])])),
        "two_bad_trials_first_counts": dict(trials=cells([row([1.0]), row([float("nan")]),
                                                          view("char", count=2)])),
        "fmin_char": dict(fmin=view("char")),
        "fmin_other": dict(fmin=view("other")),
        "fmax_empty": dict(fmax=view("double", dims=[1, 0])),
        "fmax_complex": dict(fmax=view("single", [100.0], cplx=True)),
        "fmax_sparse_withheld": dict(fmax=view("double", sparse=True, withheld=True)),
    }
    for name, spoilt in refusals.items():
        write(t, "refuse_" + name, call(**spoilt))
    # Longer trials, many trials, misaligned data, short message buffers.
    rng = Lcg(3)
    steps = [int(rng.next() * 200) - 100 for _ in range(1000)]
    fractions = [int(rng.next() * 256) for _ in range(1000)]
    write(t, "long_unsorted_walk",
          call(trials=cells([view("double", steps, dims=[1000, 1], fill=WALK, base=-5000,
                                  fractions=fractions)])))
    write(t, "walk_near_int_max",
          call(trials=cells([row(steps[:200], "single", fill=WALK, base=INT_MAX - 6000,
                                 fractions=fractions[:200]),
                             row(steps[:200], "int64", fill=WALK, base=INT_MIN + 6000)])))
    write(t, "many_trials",
          call(trials=cells([row([float(i), float(3 * i % 7)]) for i in range(200)],
                            dims=[1, 200])))
    write(t, "misaligned_data",
          call(fs=view("double", [1000.0], misalign=3), length=view("int64", [2000], misalign=5),
               trials=cells([row([3.0, 1.0, 2.0], misalign=1),
                             row([9, -9], "int16", misalign=7)])))
    for capacity in (0, 1, 12):
        write(t, "message_capacity_%d" % capacity,
              call(trials=cells([row([1.0]), row([2.0, float("nan")])]), capacity=capacity))
    # Messages of refusals that no small input reaches, and the longest numbers.
    for name, code in CODES.items():
        write(t, "message_made_up_" + name,
              call(capacity=40, tail=made_up_result(code, 3, 2**32 - 1, True, 2**32 - 1, True)))


if __name__ == "__main__":
    correlogram_seeds()
    estimator_seeds()
    conversion_seeds()
