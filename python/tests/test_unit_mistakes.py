"""Numbers that cannot wrap or silently degrade, conflicts named before any
work, and unit mistakes told with their likely cause: each warning with a
case that fires and one that must not."""

import os
import subprocess
import sys
import warnings

import h5py
import numpy as np
import pytest

import vantorel
from nwb_files import write_nwb

FS = 1000.0
DURATION = 600_000  # samples: 10 min at 1 kHz
EVENTS_S = 1.0 + 3.0 * np.arange(190)  # s; windows -0.5 s .. 2.5 s
WINDOW = ["--window", "-0.5s", "2.5s"]


def run(*arguments):
    arguments = [str(a) for a in arguments]
    if arguments[0] == "units":
        arguments += ["--band", "4", "100", "--surrogates", "0"]
    return subprocess.run([sys.executable, "-m", "vantorel", *arguments],
                          capture_output=True, text=True,
                          env=dict(os.environ), stdin=subprocess.DEVNULL,
                          timeout=120)


def spikes(seed=3, n=20_000):
    rng = np.random.default_rng(seed)
    times = np.sort(rng.integers(0, DURATION, n)).astype(np.uint64)
    return times, (np.arange(n) % 3).astype(np.int32)


def kilosort(folder, times=None, clusters=None, params="sample_rate = "
             "1000.\n", dat_samples=None):
    if times is None:
        times, clusters = spikes()
    folder.mkdir()
    np.save(folder / "spike_times.npy", np.asarray(times)[:, None])
    np.save(folder / "spike_clusters.npy", clusters)
    if dat_samples is not None:
        params += ("dat_path = 'raw.dat'\nn_channels_dat = 2\n"
                   "dtype = 'int16'\noffset = 0\n")
        (folder / "raw.dat").write_bytes(bytes(dat_samples * 2 * 2))
    (folder / "params.py").write_text(params)
    return folder


def events_file(path, values):
    np.savetxt(path, values)
    return path


@pytest.fixture
def folder(tmp_path):
    return kilosort(tmp_path / "ks")


def warnings_of(done):
    return [line for line in done.stderr.splitlines()
            if line.startswith("vantorel: warning: ")]


# --- every sample index in checked 64-bit arithmetic -----------------------

def test_an_event_beyond_64_bits_of_samples_is_refused(tmp_path, folder):
    # 1e15 s at 30 kHz is 3e19 samples: it once wrapped to a negative index
    # and, with a negative window start, became an extra empty trial.
    times, _ = spikes()
    with pytest.raises(ValueError, match=r"lies beyond 2\*\*62 samples"):
        vantorel.trials_from_events(times, [1.0, 1e15], (-0.5, 2.5), 30000.0)
    events = events_file(tmp_path / "events.txt", [1.0, 1e15])
    done = run("units", folder, "--events", events, "--fs", 30000, *WINDOW)
    assert done.returncode == 2
    assert done.stderr == (f"vantorel: error: {events}: 3e+19 samples lies "
                           f"beyond 2**62 samples, the largest index "
                           f"taken\n")


def test_a_window_bound_beyond_what_a_float_holds_is_refused(folder,
                                                             tmp_path):
    # 2**62 - 10 read as a float is 2**62: the window would lose its length.
    events = events_file(tmp_path / "events.txt", [4e18])
    done = run("units", folder, "--events", events, "--events-unit",
               "samples", "--window", str(2**62 - 10), str(2**62))
    assert done.returncode == 2
    assert done.stderr == (f"vantorel: error: window bound "
                           f"'{2**62 - 10}': beyond 2**53 samples, where a "
                           f"number read no longer holds every whole "
                           f"sample\n")


def test_unit_ids_beyond_2_to_the_63_are_kept(tmp_path):
    times, clusters = spikes()
    ids = np.where(clusters == 0, np.uint64(2**64 - 1), np.uint64(5))
    path = kilosort(tmp_path / "ks", times, ids.astype(np.uint64))
    recording = vantorel.read_recording(path)
    assert recording.units.dtype == np.uint64
    assert [int(u) for u in recording.units] == [5, 2**64 - 1]
    assert recording.spikes(2**64 - 1).size == np.count_nonzero(
        clusters == 0)
    done = run("units", path, "--trial-length", "3s")
    assert done.returncode == 0, done.stderr
    rows = [line.split()[0] for line in done.stdout.splitlines()[2:-1]]
    assert rows == ["5", str(2**64 - 1)]


# --- float32 NWB times --------------------------------------------------

@pytest.mark.parametrize("dtype, warned", [(np.float32, True),
                                           (np.float64, False)])
def test_float32_nwb_times_are_warned_with_their_resolution(tmp_path, dtype,
                                                            warned):
    times, clusters = spikes()
    path = write_nwb(tmp_path / "r.nwb", [times[clusters == k] / FS
                                          for k in range(3)],
                     resolution=1 / 30000)
    with h5py.File(path, "a") as f:
        values = f["units/spike_times"][()]
        del f["units/spike_times"]
        data = f.create_dataset("units/spike_times",
                                data=values.astype(dtype))
        data.attrs["resolution"] = 1 / 30000
    notes = [n for n in vantorel.read_recording(path).notes
             if "float32" in n]
    if warned:
        # The last spike near 600 s: float32 steps by 2**-14 s there.
        last = float(np.float32(times.max() / FS))
        assert notes == [f"warning: {path}: units/spike_times are float32, "
                         f"which near the last spike ({last:g} s) step by "
                         f"6.1e-05 s (1.83 samples at 30000 Hz): the spike "
                         f"times are no finer than that"]
    else:
        assert notes == []


# --- the recording's end ----------------------------------------------------

@pytest.mark.parametrize("stray, warned", [(True, True), (False, False)])
def test_a_stray_last_spike_is_warned(tmp_path, stray, warned):
    times, clusters = spikes()
    if stray:
        times = np.append(times, np.uint64(100_000_000))
        clusters = np.append(clusters, np.int32(1))
    path = kilosort(tmp_path / "ks", times, clusters)
    done = run("units", path, "--trial-length", "3s")
    assert done.returncode == 0, done.stderr
    said = [w for w in warnings_of(done) if "last spike" in w]
    if warned:
        bulk = int(np.sort(times)[int(np.ceil(0.999 * times.size)) - 1])
        assert said == [f"vantorel: warning: the recording is taken to end "
                        f"at its last spike, sample 100000000 (100000 s), "
                        f"but 99.9 % of the spikes come by sample {bulk} "
                        f"({bulk / FS:g} s): give --recording-length if the "
                        f"data end earlier"]
    else:
        assert said == []


def test_the_raw_data_give_the_same_end_for_a_folder_and_its_nwb_mirror(
        tmp_path):
    # The raw data end at 700 s: a folder's dat file and an NWB mirror's
    # ElectricalSeries say so alike, whatever the NWB trials table holds.
    times, clusters = spikes()
    folder = kilosort(tmp_path / "ks", times, clusters,
                      dat_samples=700_000)
    mirror = write_nwb(tmp_path / "r.nwb", [times[clusters == k] / FS
                                            for k in range(3)],
                       series_rate=FS, series_samples=700_000,
                       trials=(EVENTS_S - 0.5, EVENTS_S + 2.5))
    events = events_file(tmp_path / "events.txt", EVENTS_S)
    tables = []
    for path in (folder, mirror):
        done = run("units", path, "--events", events, *WINDOW)
        assert done.returncode == 0, done.stderr
        tables.append(done.stdout.splitlines())
    header_ks, header_nwb = tables[0][0], tables[1][0]
    assert "recording of 700 s (700000 samples, from the raw data file)" in \
        header_ks
    assert ("recording of 700 s (700000 samples, to the end of the "
            "ElectricalSeries)") in header_nwb
    assert tables[0][1:] == tables[1][1:]


@pytest.mark.parametrize("dat, said", [("C:\\sort\\raw.dat", True),
                                       ("raw.dat", False)])
def test_a_dat_path_that_is_not_there_says_the_length_falls_back(
        tmp_path, dat, said):
    folder = kilosort(tmp_path / "ks", dat_samples=700_000)
    text = (folder / "params.py").read_text().replace("'raw.dat'", repr(dat))
    (folder / "params.py").write_text(text)
    done = run("units", folder, "--trial-length", "3s")
    assert done.returncode == 0, done.stderr
    notes = [line for line in done.stderr.splitlines() if "dat_path" in line]
    if said:
        assert notes == [f"vantorel: {folder / 'params.py'}: its dat_path "
                         f"'C:\\sort\\raw.dat' is not there, so the raw "
                         f"data do not give the recording's length; it is "
                         f"taken up to the last spike"]
        assert "samples, up to the last spike)" in done.stdout.splitlines()[0]
    else:
        assert notes == []
        assert "samples, from the raw data file)" in done.stdout.splitlines()[0]


# --- conflicts: the rate, events past the end, overlapping windows ---------

@pytest.mark.parametrize("fs, warned", [(1500, True), (1000, False),
                                        (None, False)])
def test_a_rate_that_differs_from_params_py_is_warned(folder, fs, warned):
    options = [] if fs is None else ["--fs", fs]
    done = run("units", folder, "--trial-length", "3s", *options)
    assert done.returncode == 0, done.stderr
    said = [w for w in warnings_of(done) if "--fs" in w]
    if warned:
        assert said == [f"vantorel: warning: --fs 1500 Hz differs from the "
                        f"sampling rate {folder} gives (1000 Hz): its spike "
                        f"times are sample indices, so every frequency is "
                        f"scaled by 1.5 (a 40 Hz rhythm reads as 60 Hz); "
                        f"leave --fs out unless that rate is wrong"]
    else:
        assert said == []


def test_an_nwb_file_says_which_grid_fs_chooses(tmp_path):
    times, clusters = spikes()
    path = write_nwb(tmp_path / "r.nwb", [times[clusters == k] / FS
                                          for k in range(3)],
                     resolution=1 / FS)
    done = run("units", path, "--trial-length", "3s", "--fs", 2000)
    assert done.returncode == 0, done.stderr
    assert (f"vantorel: --fs 2000 Hz: the spike times of {path} (seconds) "
            f"are put on a grid of 2000 Hz rather than the file's own 1000 "
            f"Hz\n") in done.stderr
    assert "at 2000 Hz" in done.stdout.splitlines()[0]
    done = run("units", path, "--trial-length", "3s")
    assert "grid" not in done.stderr


@pytest.mark.parametrize("extra, warned", [([700.0, 900.0], True),
                                           ([], False)])
def test_events_past_the_recordings_end_are_warned(folder, tmp_path, extra,
                                                   warned):
    events = events_file(tmp_path / "events.txt", np.r_[EVENTS_S, extra])
    done = run("units", folder, "--events", events, *WINDOW)
    assert done.returncode == 0, done.stderr
    said = [w for w in warnings_of(done) if "past the recording" in w]
    if warned:
        end = int(spikes()[0].max()) + 1
        assert said == [f"vantorel: warning: 2 of the 192 events of {events} "
                        f"lie past the recording's end (sample {end}, up to "
                        f"the last spike); their trials are left out"]
    else:
        assert said == []


def spikes_in_two_trials(times, starts, length):
    """By hand: the spikes that lie in two or more windows."""
    return sum(int(np.count_nonzero(
        sum(((times >= s) & (times < s + length)).astype(int)
            for s in starts) >= 2)) for times in times)


@pytest.mark.parametrize("events, window, warned", [
    (np.r_[EVENTS_S, [4.0] * 9], WINDOW, "9 events repeat an earlier one"),
    (EVENTS_S, ["--window", "-0.5s", "5.5s"], "by up to 3000 samples (3 s)"),
    (EVENTS_S, WINDOW, None),
])
def test_overlapping_windows_and_repeated_events_are_warned(
        folder, tmp_path, events, window, warned):
    path = events_file(tmp_path / "events.txt", events)
    done = run("units", folder, "--events", path, *window)
    assert done.returncode == 0, done.stderr
    said = [w for w in warnings_of(done) if "overlap" in w]
    if warned is None:
        assert said == []
        return
    recording = vantorel.read_recording(folder)
    start, end = (int(round(float(v[:-1]) * FS)) for v in window[1:])
    starts = np.rint(events * FS).astype(np.int64) + start
    twice = spikes_in_two_trials([recording.spikes(u) for u in (0, 1, 2)],
                                 starts, end - start)
    assert len(said) == 1 and warned in said[0]
    assert said[0].endswith(f"; {twice} spikes of the 3 units enter two or "
                            f"more trials, so they count more than once")


# --- unit mistakes ---------------------------------------------------------

@pytest.mark.parametrize("scale, unit, fits", [
    (1000.0, None, "--events-unit ms or --events-unit samples"),
    (1.0, "samples", "--events-unit s"),
])
def test_no_window_in_the_recording_says_which_unit_fits(folder, tmp_path,
                                                         scale, unit, fits):
    events = events_file(tmp_path / "events.txt", EVENTS_S * scale)
    options = [] if unit is None else ["--events-unit", unit]
    done = run("units", folder, "--events", events, *options, "--window",
               "-1s", "2s")
    assert done.returncode == 2
    assert done.stderr.startswith("vantorel: error: no trial window lies "
                                  "within the recording (190 dropped): the "
                                  "events span ")
    assert done.stderr.endswith(f"which fits: {fits}\n")
    lasts = (int(spikes()[0].max()) + 1) / FS
    assert f"and the recording lasts {lasts:g} s; " in done.stderr


def test_events_in_ms_are_taken(folder, tmp_path):
    in_s = events_file(tmp_path / "s.txt", EVENTS_S)
    in_ms = events_file(tmp_path / "ms.txt", EVENTS_S * 1000)
    by_s = run("units", folder, "--events", in_s, *WINDOW)
    by_ms = run("units", folder, "--events", in_ms, "--events-unit", "ms",
                *WINDOW)
    assert by_s.returncode == by_ms.returncode == 0, by_ms.stderr
    assert by_s.stdout.splitlines()[1:] == by_ms.stdout.splitlines()[1:]
    times, _ = spikes()
    cut_s = vantorel.trials_from_events(times, EVENTS_S, (-0.5, 2.5), FS)
    cut_ms = vantorel.trials_from_events(times, EVENTS_S * 1000,
                                         (-500, 2500), FS, time_unit="ms")
    assert cut_s.starts.tolist() == cut_ms.starts.tolist()


@pytest.mark.parametrize("events, warned", [(np.arange(1, 190), True),
                                            (EVENTS_S * FS, False)])
def test_whole_seconds_given_as_samples_are_warned(folder, tmp_path, events,
                                                   warned):
    path = events_file(tmp_path / "events.txt", events)
    done = run("units", folder, "--events", path, "--events-unit", "samples",
               "--window", "0", "2500")
    assert done.returncode == 0, done.stderr
    said = [w for w in warnings_of(done) if "first second" in w]
    if warned:
        assert said == ["vantorel: warning: the 189 event times given in "
                        "samples all lie in the first second (1 to 189 "
                        "samples at 1000 Hz): seconds? leave out "
                        "--events-unit samples"]
    else:
        assert said == []


def test_every_trial_empty_says_what_the_events_span(tmp_path):
    # The spikes come in the last minute only; events given in ms of the
    # first seconds, read as seconds, put every window before them.
    times = np.arange(540_000, 600_000, 7, dtype=np.uint64)
    path = kilosort(tmp_path / "ks", times,
                    np.zeros(times.size, np.int32))
    events = events_file(tmp_path / "events.txt", [100.0, 200.0])
    done = run("units", path, "--events", events, *WINDOW)
    assert done.returncode == 2
    assert done.stderr.startswith(
        "vantorel: error: every trial is empty: no spike of the unit lies "
        "in a trial window; the events span 100 to 200 s read as seconds")


def test_trials_from_events_warns_when_every_trial_is_empty():
    times, _ = spikes()
    with pytest.warns(UserWarning, match='which fits: time_unit="ms"'):
        cut = vantorel.trials_from_events(times, EVENTS_S * 1000,
                                          (-0.5, 2.5), FS,
                                          recording_length=DURATION)
    assert len(cut) == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cut = vantorel.trials_from_events(times, EVENTS_S, (-0.5, 2.5), FS)
    assert len(cut) == EVENTS_S.size


@pytest.mark.parametrize("window, says", [
    (["-0.5", "2.5s"], "window bound '-0.5': a number of samples must be "
     "whole (seconds? write -0.5s)"),
    (["-0.5s", "2.5"], "window bound '2.5': a number of samples must be "
     "whole (seconds? write 2.5s)"),
])
def test_a_fractional_window_in_samples_suggests_seconds(folder, tmp_path,
                                                         window, says):
    events = events_file(tmp_path / "events.txt", EVENTS_S)
    done = run("units", folder, "--events", events, "--window", *window)
    assert done.returncode == 2
    assert done.stderr == f"vantorel: error: {says}\n"


def test_float_spike_times_get_the_seconds_hint(tmp_path):
    times, clusters = spikes()
    path = kilosort(tmp_path / "ks", times / FS, clusters)
    done = run("units", path, "--trial-length", "3s")
    assert done.returncode == 2
    assert done.stderr == (
        f"vantorel: error: {path / 'spike_times.npy'}: expected integer "
        f"sample indices, got dtype float64 (fractional values: times in "
        f"seconds? the file holds sample indices, so multiply them by the "
        f"sampling rate)\n")
    with pytest.raises(ValueError, match="times in seconds"):
        vantorel.trials_from_events(times / FS, EVENTS_S, (-0.5, 2.5), FS)


# --- one wording of each refusal of the trials, in every entry --------------

# (case, the window around each event or None for back-to-back trials of
# trial_length, the events in s, what is said; "..." ends a message that
# goes on). Each mistake is refused in the same words by score_units, by
# trials_from_events where it cuts such windows, and by the command line.
LAST = int(spikes()[0].max()) + 1
TRIAL_REFUSALS = [
    ("zero length", ("0.5s", "0.5s"), [1.0],
     "the window 0.5s to 0.5s has zero length in samples"),
    ("negative length", ("2s", "1s"), [1.0],
     "the window 2s to 1s has negative length in samples"),
    ("longer than 32 bits", ("0s", "3000000s"), [1.0],
     "the window of 3000000000 samples exceeds 2147483647 samples"),
    ("no window inside", ("0s", "2s"), [5000.0],
     "no trial window lies within the recording (1 dropped)..."),
    ("one trial longer than the recording", None, None,
     f"the recording ({LAST} samples) is shorter than one trial of "
     f"1200000 samples"),
]


def said_as(text, message):
    if message.endswith("..."):
        return text.startswith(message[:-3])
    return text == message


@pytest.mark.parametrize("window, events, message",
                         [case[1:] for case in TRIAL_REFUSALS],
                         ids=[case[0] for case in TRIAL_REFUSALS])
def test_a_refused_trial_is_said_alike_everywhere(folder, tmp_path, window,
                                                  events, message):
    times, ids = spikes()
    cut = (dict(trial_length="1200s") if window is None
           else dict(events=events, window=window))
    with pytest.raises(ValueError) as raised:
        vantorel.score_units(times, ids, FS, fmin=4, fmax=100, **cut)
    assert said_as(str(raised.value), message)
    if window is not None:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                vantorel.trials_from_events(times, events, window, FS,
                                            recording_length=LAST)
            except ValueError as error:
                caught = [error]
        assert [said_as(str(getattr(c, "message", c)), message)
                for c in caught] == [True]
    options = (["--trial-length", "1200s"] if window is None else
               ["--events", events_file(tmp_path / "e.txt", events),
                "--window", *window])
    done = run("units", folder, *options)
    assert done.returncode == 2
    assert said_as(done.stderr.removeprefix("vantorel: error: ").rstrip("\n"),
                   message), done.stderr
