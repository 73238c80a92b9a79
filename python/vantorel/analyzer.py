"""The units' oscillation scores as a table beside SpikeInterface's
quality metrics: one row per unit, indexed by the sorting's own unit ids
as ``compute_quality_metrics`` indexes its table."""

from __future__ import annotations

from typing import Optional

from .sources import from_sorting, is_sorting
from .units import score_units


def compute_oscillation_scores(sorting_analyzer, fmin, fmax,
                               trial_length=None, *,
                               label_column: Optional[str] = None,
                               **options):
    """Scores every unit of a SpikeInterface SortingAnalyzer (or sorting).

    Parameters
    ----------
    sorting_analyzer : SortingAnalyzer or BaseSorting
        One segment; the rate, units, labels and, with a recording, the
        recording's length come from it.
    fmin, fmax : float
        The band, Hz.
    trial_length : int or str, optional
        As for ``score_units`` (e.g. "3s"); or give ``events`` with a
        ``window``, or ``events`` as a pynapple IntervalSet.
    label_column : str, optional
        The property that holds the units' labels; default ``label``,
        ``quality`` (phy's curation), then ``KSLabel``.
    **options
        Any other keyword of ``score_units`` (``surrogates``, ``form``,
        ``events``, ``window``, ``threads``, ...).

    Returns
    -------
    pandas.DataFrame
        Indexed by the sorting's unit ids (named ``unit_id``, as the quality
        metrics' table is), with the columns of ``score_units``'s rows but
        ``unit`` and a ``label`` column, so that
        ``pandas.concat([quality_metrics, scores], axis=1)`` puts them side
        by side.

    Raises
    ------
    TypeError
        For an object that is not a SpikeInterface sorting.
    ValueError
        As ``score_units`` and ``spike_source`` raise.

    Examples
    --------
    Beside the quality metrics of an analyzer of a simulated recording:

    >>> import pandas as pd
    >>> import spikeinterface.core as si
    >>> import spikeinterface.qualitymetrics as qm
    >>> import vantorel
    >>> recording, sorting = si.generate_ground_truth_recording(
    ...     durations=[30.0], num_units=3, seed=2)
    >>> analyzer = si.create_sorting_analyzer(sorting, recording,
    ...                                       sparse=False)
    >>> _ = analyzer.compute(["random_spikes", "templates", "noise_levels"],
    ...                      verbose=False)
    >>> metrics = qm.compute_quality_metrics(
    ...     analyzer, metric_names=["num_spikes", "firing_rate"],
    ...     skip_pc_metrics=True)
    >>> scores = vantorel.compute_oscillation_scores(
    ...     analyzer, fmin=4, fmax=100, trial_length="3s")
    >>> both = pd.concat([metrics, scores], axis=1)
    >>> both[["num_spikes", "spike_count", "score"]].shape
    (3, 3)
    """
    import pandas as pd
    if not is_sorting(sorting_analyzer):
        raise TypeError(f"compute_oscillation_scores takes a SpikeInterface "
                        f"SortingAnalyzer or sorting, not "
                        f"{type(sorting_analyzer).__name__}")
    source = from_sorting(sorting_analyzer, label_column=label_column)
    rows = score_units(sorting_analyzer, trial_length=trial_length,
                       fmin=fmin, fmax=fmax, **options)
    records = []
    for row in rows:
        record = dict(row.as_row())
        unit = int(record.pop("unit"))
        record["label"] = source.labels.get(unit)
        records.append((source.unit_ids[unit], record))
    table = pd.DataFrame([record for _, record in records],
                         index=pd.Index([unit_id for unit_id, _ in records],
                                        name="unit_id"))
    return table
