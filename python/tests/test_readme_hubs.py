"""The README's SpikeInterface and pynapple examples run as written.
Needs spikeinterface and pynapple (the test venv)."""

import contextlib
import io
import re
import warnings
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
SECTION = "### From SpikeInterface and pynapple"


def examples():
    text = README.read_text(encoding="utf-8")
    section = text[text.index(SECTION):]
    section = section[:section.index("\n### ", len(SECTION))]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_section_has_both_examples():
    found = examples()
    assert len(found) == 2
    assert "spikeinterface" in found[0] and "pynapple" in found[1]


@pytest.mark.parametrize("index", [0, 1], ids=["spikeinterface",
                                               "pynapple"])
def test_readme_example_runs(index, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    printed = io.StringIO()
    with warnings.catch_warnings(), contextlib.redirect_stdout(printed):
        warnings.simplefilter("ignore")
        scope = {}
        exec(compile(examples()[index], f"README example {index}", "exec"),
             scope)
    assert "verdict" in printed.getvalue()
    if index == 1:
        # The rhythmic neuron is found at its rhythm, the random one not;
        # the labels are the metadata's.
        rows = {row.unit: row for row in scope["rows"]}
        assert rows[1].verdict == "rhythmic"
        assert abs(rows[1].frequency_hz - 8) < 0.5
        assert rows[2].verdict == "not rhythmic"
        assert printed.getvalue().rstrip().endswith("{1: 'good', 2: 'mua'}")
    else:
        assert len(scope["scores"]) == len(scope["rows"]) == 5
