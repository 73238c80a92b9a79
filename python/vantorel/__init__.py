"""Oscillation score of a neuron's spike trains.

    >>> import vantorel
    >>> trials = [[120, 245, 370, 495, 620], [], [130, 250, 380, 505]]
    >>> result = vantorel.score(trials, fs=1000, trial_length=3000, fmin=4, fmax=100)
    >>> round(result.score, 2), round(result.confidence, 2), result.frequency
    (7.86, 0.52, 7.8125)
    >>> result.form_text
    'robust form, 1 ms bins'

``score`` scores one neuron from its trials; ``significance`` tests that
score against surrogate spike trains; ``score_units`` cuts a
continuous spike-sorted recording into trials and scores every unit, by
default in each standard band (``unit_summary`` says in one line per unit
where it is rhythmic);
``trials_from_events`` cuts a unit's spikes into trials around events;
``read_recording`` reads a Kilosort/phy folder, an NWB file or a trial file
into one ``Recording`` (``read_kilosort`` gives a Kilosort folder's raw
arrays); ``score_units`` also takes a SpikeInterface sorting or a pynapple
``TsGroup`` (``spike_source`` gives their spikes), and
``compute_oscillation_scores`` gives a SortingAnalyzer's units a table
beside SpikeInterface's quality metrics; ``to_dataframe`` makes a table of
results. Lengths are taken as
samples or as texts ("3s", "250ms"), as on the command line, and
``threads=None`` means the cores this process may run on
(``available_cores``) everywhere. Every entry scores in the robust form
unless ``form=`` says otherwise (the classic one when ``correction=`` is
given without a form); ``form="classic"`` gives the method's own bits. ``python3 -m vantorel`` is the command
line.
"""

from ._version import VERSION as __version__
from .bands import Band, unit_summary
from ._scoring import (FORM_DEFAULT_KINDS, ScoreResult, SignificanceResult,
                       VantorelWarning, available_cores, half_width, score,
                       significance)
from .events import (EventTrials, read_events, trials_from_events,
                     unit_mistake)
from .readers import MissingSampleRate, Recording, read_recording
from .readers.kilosort import KilosortFolder, read_kilosort, read_params
from .plotting import plot_unit
from .units import UnitScore, iter_unit_scores, score_units, to_dataframe
from .sources import SpikeSource, spike_source
from .analyzer import compute_oscillation_scores

__all__ = [
    "Band",
    "EventTrials",
    "KilosortFolder",
    "MissingSampleRate",
    "Recording",
    "ScoreResult",
    "SignificanceResult",
    "SpikeSource",
    "UnitScore",
    "VantorelWarning",
    "available_cores",
    "compute_oscillation_scores",
    "half_width",
    "iter_unit_scores",
    "plot_unit",
    "read_events",
    "read_kilosort",
    "read_params",
    "read_recording",
    "score",
    "score_units",
    "significance",
    "spike_source",
    "to_dataframe",
    "trials_from_events",
    "unit_mistake",
    "unit_summary",
]
