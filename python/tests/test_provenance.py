"""Every output says how it was made: one version everywhere, the
provenance beside the CSV and JSON lines tables and inside the JSON
documents (the tables' rows as they were), the input's identity the same
for a Kilosort folder and its NWB mirror; and --resume goes on only from
an output of the same version, input and settings."""

import csv
import dataclasses
import hashlib
import json
import shutil
import subprocess
from datetime import datetime, timezone
from pathlib import Path
from typing import Optional

import numpy as np
import pytest

import vantorel
from vantorel import plotting
from output_runs import files_of, main, make_recording, run
from vantorel.commands import _provenance
from vantorel.commands._plan import UnitsRequest, plan_units

ROOT = Path(__file__).resolve().parents[2]
EVENTS = ("--events", "events.csv", "--events-column", "onset")
# The classic form, whose --correction a change may turn on.
BASE = ("units", "ks", "--band", 4, 100, *EVENTS, "--window", "-0.5s",
        "2.5s", "--surrogates", 20, "--seed", 3, "--form", "classic")


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    return make_recording(tmp_path_factory.mktemp("recording"),
                          labels={1: "good", 3: "mua", 5: "good"})


@pytest.fixture(scope="module")
def full(recording):
    """An uninterrupted run's CSV, JSON lines and JSON files."""
    out = recording / "full"
    out.mkdir()
    arguments = [a if a not in ("ks", "events.csv") else recording / a
                 for a in BASE]
    code = main(*arguments, "--csv", out / "t.csv", "--jsonl",
                out / "t.jsonl", "--json", out / "t.json")
    assert code == 0
    return out, [str(a) for a in ["vantorel", *arguments, "--csv",
                                  out / "t.csv", "--jsonl", out / "t.jsonl",
                                  "--json", out / "t.json"]]


def test_one_version_everywhere():
    version = (ROOT / "VERSION").read_text().split()[0]
    assert vantorel.__version__ == version
    done = run("--version")
    assert (done.returncode, done.stdout) == (0, f"vantorel {version}\n")
    mex = Path(vantorel.__file__).resolve().parents[2] / "mex"
    function = mex / "vantorel_version.m"
    if not function.is_file():
        pytest.skip("no Octave modules in this build")
    assert f"v = '{version}';" in function.read_text()
    octave = shutil.which("octave-cli")
    if octave is not None:
        said = subprocess.run(
            [octave, "--norc", "--no-history", "--quiet", "--eval",
             f"addpath('{mex}'); disp(vantorel_version())"],
            capture_output=True, text=True, timeout=120)
        assert said.stdout.strip() == version, said.stderr


def spikes_sha256(folder: Path) -> str:
    """The input's hash as the docs state it, from the folder's arrays."""
    times = np.load(folder / "spike_times.npy").ravel().astype(np.int64)
    ids = np.load(folder / "spike_clusters.npy").astype(np.int64)
    digest = hashlib.sha256()
    for unit in np.unique(ids):
        mine = np.sort(times[ids == unit])
        digest.update(np.array([unit, mine.size], "<u8").tobytes())
        digest.update(mine.astype("<i8").tobytes())
    return digest.hexdigest()


def test_the_provenance_goes_with_every_output(recording, full):
    out, command_line = full
    beside_csv = json.loads((out / "t.csv.provenance.json").read_text())
    beside_jsonl = json.loads((out / "t.jsonl.provenance.json").read_text())
    document = json.loads((out / "t.json").read_text())
    provenance = document["provenance"]
    assert beside_csv == beside_jsonl == provenance
    assert provenance["version"] == vantorel.__version__
    assert provenance["command_line"] == command_line
    made = datetime.strptime(provenance["date"], "%Y-%m-%dT%H:%M:%SZ")
    age = datetime.now(timezone.utc) - made.replace(tzinfo=timezone.utc)
    assert 0 <= age.total_seconds() < 600
    assert provenance["input"] == {
        "path": str(recording / "ks"), "format": "kilosort",
        "size": sum((recording / "ks" / name).stat().st_size for name in
                    ("spike_times.npy", "spike_clusters.npy")),
        "sha256": spikes_sha256(recording / "ks")}
    assert (provenance["sample_rate"],
            provenance["sample_rate_source"]) == (1000.0, "params.py")
    settings = provenance["settings"]
    assert list(settings)[:5] == ["band", "form", "correction", "bin_size",
                                  "trial_source"]
    assert (settings["form"], settings["bin_size"]) == ("classic", None)
    assert {k: settings[k] for k in (
        "band", "trial_source", "trial_length", "window", "trials",
        "events", "events_column", "recording_length",
        "recording_length_source", "surrogates", "kind", "seed",
        "sequential", "sequential_exceedances")} == {
        "band": [4.0, 100.0], "trial_source": "events",
        "trial_length": 3000, "window": [-500, 2500], "trials": 10,
        "events": str(recording / "events.csv"), "events_column": "onset",
        "recording_length": settings["recording_length"],
        "recording_length_source": "up to the last spike",
        "surrogates": 20, "kind": "isi-shuffle", "seed": 3,
        "sequential": "on", "sequential_exceedances": 10}
    assert "threads" not in settings and "path" not in settings

    # The tables' rows as they were: the header, then one row per unit.
    rows = list(csv.reader((out / "t.csv").read_text().splitlines()))
    assert rows[0] == ["unit", "band", "fmin_hz", "fmax_hz", "spike_count",
                       "rate_hz", "score",
                       "confidence", "frequency_hz", "band_edge", "p_value",
                       "z", "surrogates_used", "q_value", "verdict",
                       "label", "note"]
    assert [int(r[0]) for r in rows[1:]] == [1, 3, 5]
    lines = [json.loads(line) for line in
             (out / "t.jsonl").read_text().splitlines()]
    assert lines == document["units"]


def test_a_kilosort_folder_and_its_nwb_mirror_hash_alike(recording,
                                                         tmp_path):
    for source in ("ks", "mirror.nwb"):
        done = run("units", recording / source, "--band", 4, 100,
                   "--trial-length", "3s", "--surrogates", 0, "--jsonl",
                   tmp_path / f"{source}.jsonl")
        assert done.returncode == 0, done.stderr
    ks, nwb = (json.loads((tmp_path / f"{s}.jsonl.provenance.json")
                          .read_text())["input"] for s in ("ks",
                                                           "mirror.nwb"))
    assert ks["sha256"] == nwb["sha256"] == spikes_sha256(recording / "ks")
    assert (ks["format"], nwb["format"]) == ("kilosort", "nwb")


def interrupted_copy(full_out: Path, folder: Path) -> Path:
    """The full run's CSV cut to its header and first row, with its
    provenance, as an interrupted run leaves it."""
    folder.mkdir(exist_ok=True)
    lines = (full_out / "t.csv").read_text().splitlines(True)
    (folder / "t.csv").write_text("".join(lines[:2]))
    shutil.copyfile(full_out / "t.csv.provenance.json",
                    folder / "t.csv.provenance.json")
    return folder / "t.csv"


def changed(*pairs):
    """BASE with options replaced ({option: values}) or added."""
    arguments, replace = list(BASE), dict(pairs)
    for option, values in replace.items():
        if option in arguments:
            at = arguments.index(option)
            count = 1
            while at + count < len(arguments) and not str(
                    arguments[at + count]).startswith("--"):
                count += 1
            arguments[at + 1:at + count] = list(values)
        else:
            arguments += [option, *values]
    return arguments


@pytest.mark.parametrize("arguments, what, earlier, now", [
    (changed(("--band", (5, 100))), "--band", "4 100", "5 100"),
    (changed(("--correction", ("overlap",))), "--correction", "none",
     "overlap"),
    (changed(("--form", ("robust",))), "--form", "classic", "robust"),
    (changed(("--window", ("-0.4s", "2.6s"))), "--window", "-500 2500",
     "-400 2600"),
    (changed(("--window", ("-0.5s", "2s"))), "--trial-length", "3000",
     "2500"),
    (changed(("--events-column", ("late",))),
     "the trials' starts (SHA-256)", None, None),
    (changed(("--recording-length", ("35s",))),
     "the recording's length (samples)", "35997", "35000"),
    (changed(("--label", ("good",))), "--label", "none", "good"),
    (changed(("--units", (1, 3))), "--units", "none", "1 3"),
    (changed(("--surrogates", (30,))), "--surrogates", "20", "30"),
    (changed(("--surrogate-kind", ("jitter",)), ("--jitter", ("10ms",))),
     "--surrogate-kind", "isi-shuffle", "jitter"),
    (changed(("--seed", (4,))), "--seed", "3", "4"),
    (changed(("--sequential", ("off",))), "--sequential", "on", "off"),
    (changed(("--fs", (2000,))), "the sampling rate (Hz)", "1000", "2000"),
    (["units", "other", *BASE[2:]], "the input's spikes (SHA-256)", None,
     None),
])
def test_resume_is_refused_for_each_setting_changed(
        recording, full, tmp_path, capsys, monkeypatch, arguments, what,
        earlier, now):
    if arguments[1] == "other":  # one spike moved: as many bytes
        shutil.copytree(recording / "ks", tmp_path / "other")
        times = np.load(tmp_path / "other" / "spike_times.npy")
        times[-1] += 1
        np.save(tmp_path / "other" / "spike_times.npy", times)
        arguments[1] = tmp_path / "other"
    out = interrupted_copy(full[0], tmp_path / "out")
    before = files_of(out.parent)
    monkeypatch.chdir(recording)
    code, printed, err = main(*arguments, "--csv", out, "--resume",
                              capsys=capsys)
    assert (code, printed) == (2, ""), err
    start = f"vantorel: error: {out} was made with {what} "
    assert err.startswith(start) and err.count("\n") == 1, err
    if earlier is not None:
        assert err == (f"{start}{earlier}, this run has {now}: cannot "
                       f"resume from it\n")
    assert files_of(out.parent) == before  # nothing written


def test_resume_goes_on_from_the_same_settings_to_the_same_table(
        recording, full, tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(recording)
    out = interrupted_copy(full[0], tmp_path / "out")
    # The same window in other words: the settings compared are those the
    # run resolves them to.
    code, _, err = main(*changed(("--window", ("-500", "2500"))), "--csv",
                        out, "--resume", capsys=capsys)
    assert code == 0, err
    assert out.read_bytes() == (full[0] / "t.csv").read_bytes()


@pytest.mark.parametrize("damage, says", [
    (lambda out: (out.parent / "t.csv.provenance.json").unlink(),
     "{out} has no provenance (t.csv.provenance.json is missing: made by an "
     "earlier version, or not by vantorel): cannot resume from it"),
    (lambda out: (out.parent / "t.csv.provenance.json").write_text(
        json.dumps({**json.loads((out.parent / "t.csv.provenance.json")
                                 .read_text()), "version": "0.0.9"})),
     "{out} was made with vantorel 0.0.9, this run has "
     f"{vantorel.__version__}: cannot resume from it"),
    (lambda out: (out.parent / "t.csv.provenance.json").write_text("[1]"),
     "{out}.provenance.json: not a provenance file: cannot resume from "
     "{out}"),
])
def test_resume_is_refused_without_the_same_version_or_any_provenance(
        recording, full, tmp_path, capsys, monkeypatch, damage, says):
    monkeypatch.chdir(recording)
    out = interrupted_copy(full[0], tmp_path / "out")
    damage(out)
    code, printed, err = main(*BASE, "--csv", out, "--resume",
                              capsys=capsys)
    assert (code, printed) == (2, "")
    assert err == f"vantorel: error: {says.format(out=out)}\n"


def test_a_study_resumes_only_from_the_same_recordings_and_settings(
        recording, tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(recording)
    (tmp_path / "study.csv").write_text(
        f"path,fmin\n{recording / 'ks'},\n{recording / 'mirror.nwb'},5\n")
    options = ["study", tmp_path / "study.csv", "--band", 4, 100,
               "--trial-length", "3s", "--surrogates", 10,
               "--local-cluster", 0]
    full = tmp_path / "full.csv"
    assert main(*options, "--csv", full, capsys=capsys)[0] == 0
    provenance = json.loads((tmp_path / "full.csv.provenance.json")
                            .read_text())
    first, second = provenance["recordings"]
    assert first["input"]["sha256"] == second["input"]["sha256"]
    assert (first["settings"]["band"], second["settings"]["band"]) == (
        [4.0, 100.0], [5.0, 100.0])
    assert provenance["manifest"]["sha256"] == hashlib.sha256(
        (tmp_path / "study.csv").read_bytes()).hexdigest()

    out = tmp_path / "out.csv"
    out.write_text("".join(full.read_text().splitlines(True)[:3]))
    shutil.copyfile(tmp_path / "full.csv.provenance.json",
                    tmp_path / "out.csv.provenance.json")
    changed_band = [*options[:3], 6, *options[4:]]  # fmin 6 where empty
    code, _, err = main(*changed_band, "--csv", out, "--resume",
                        capsys=capsys)
    assert code == 2
    assert err == (f"vantorel: error: {out} was made with --band 4 100 for "
                   f"{recording / 'ks'}, this run has 6 100: cannot resume "
                   f"from it\n")
    code, _, err = main(*options, "--csv", out, "--resume", capsys=capsys)
    assert code == 0, err
    assert out.read_bytes() == full.read_bytes()


def test_a_field_added_to_the_request_is_recorded_and_compared(recording):
    @dataclasses.dataclass(frozen=True)
    class Wider(UnitsRequest):
        smoothing: Optional[str] = "plain"

    request = Wider(path=recording / "ks", band=(4.0, 100.0),
                    trial_length="3s")
    plan = plan_units(request)
    one = _provenance.recording_provenance(request, plan)
    assert list(one["settings"])[:4] == ["band", "form", "correction",
                                         "bin_size"]
    assert list(one["settings"])[-1] == "smoothing"
    assert _provenance.recording_difference(one, one) is None
    for change, difference in (({"bin_size": "2ms"}, ("--bin-size", "none",
                                                      "2ms")),
                               ({"form": "classic"}, ("--form", "robust",
                                                      "classic")),
                               ({"smoothing": "wide"}, ("--smoothing",
                                                        "plain", "wide"))):
        other = _provenance.recording_provenance(
            dataclasses.replace(request, **change), plan)
        assert _provenance.recording_difference(one, other) == difference


def test_figures_carry_the_provenance_short_form(recording, full, tmp_path):
    # The footer names the version, the date, the input and the start of
    # its hash, and where the whole provenance is kept; a unit figure and
    # the summary carry it.
    out, _ = full
    provenance = json.loads((out / "t.json").read_text())["provenance"]
    line = _provenance.short_form(provenance, "t.csv.provenance.json")
    assert line.startswith(f"vantorel {vantorel.__version__}, "
                           f"{provenance['date']}: {recording / 'ks'}")
    assert f"SHA-256 {provenance['input']['sha256'][:12]}" in line
    assert line.endswith("settings in t.csv.provenance.json")
    assert "settings in" not in _provenance.short_form(provenance)

    trials = [np.arange(5, 3000, 100) for _ in range(5)]
    result = vantorel.score(trials, 1000, 3000, 4, 100)
    figure = plotting.plot_result(result, tmp_path / "unit.png", 4, 100,
                                  footer=line)
    assert figure._supxlabel.get_text() == line
    figure = plotting.plot_result(result, tmp_path / "bare.png", 4, 100)
    assert figure._supxlabel is None
    summary = plotting.plot_summary([], tmp_path / "summary.png",
                                    footer=line)
    assert summary._supxlabel.get_text() == line
