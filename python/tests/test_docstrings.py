"""The public API's docstrings: numpydoc sections, and examples that run as
written."""

import doctest
import inspect

import pytest

import vantorel
from vantorel import _scoring, events, readers, report, trials, units
from vantorel.readers import _recording, kilosort

PUBLIC = sorted(set(vantorel.__all__) | {"surrogate_settings"})


def _public(name):
    return getattr(vantorel, name, None) or getattr(_scoring, name)


@pytest.mark.parametrize("name", PUBLIC)
def test_numpydoc_sections(name):
    obj = _public(name)
    text = inspect.getdoc(obj)
    sections = (["Parameters", "Returns", "Raises"] if inspect.isfunction(obj)
                else ["Attributes"]) + ["Examples"]
    for section in sections:
        assert f"\n{section}\n{'-' * len(section)}\n" in text, section
    assert "\n>>> " in text


@pytest.mark.parametrize("module", [vantorel, _scoring, units, kilosort,
                                    events, trials, readers, _recording,
                                    report],
                         ids=lambda module: module.__name__)
def test_examples_run_as_written(module, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the Kilosort examples write files here
    failed, attempted = doctest.testmod(module)
    assert attempted > 0 and failed == 0
