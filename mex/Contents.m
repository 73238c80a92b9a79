% Vantorel: how strongly, and at which frequency, a neuron's firing oscillates.
% Version 0.1.0
%
% Scoring one neuron (compiled MEX modules; each .m file holds the help)
%   Vantorel             - Oscillation score, confidence and frequency, as
%                          the method defines it, with console lines.
%   VantorelScore        - The score quietly, as one struct with the
%                          diagnostics and warnings.
%   VantorelSignificance - The score tested against surrogate spike trains:
%                          p-value, z and a verdict, quietly with name-value
%                          options.
%
% Trials
%   vantorel_trials      - Trials cut from spike times around events.
%   vantorel_fieldtrip   - Trials from a FieldTrip spike structure.
%
% Recordings
%   vantorel_units       - Every unit of a sorted recording scored and
%                          tested in each band, with q-values and verdicts.
%   vantorel_summary     - One line per unit: the bands where it is rhythmic.
%   vantorel_band_summary - That line for one unit's bands (compiled).
%   vantorel_bands       - The standard bands and the trials a band gets
%                          (compiled).
%   vantorel_write       - A run's rows as the command line's CSV table.
%   vantorel_q_values    - Benjamini-Hochberg q-values of a run's p-values.
%   vantorel_verdict     - A unit's verdict by the rule of every front end
%                          (compiled).
%   vantorel_plot        - A unit's correlograms and spectrum with its verdict.
%
%   vantorel_version     - The version of the modules, as text.
%
% Every function but Vantorel scores in the robust form (1 ms bins) unless
% 'form', 'classic' is given; 'overlapCorrection' given without 'form'
% picks the classic form. Vantorel is the method itself, bit for bit.
%
% Put this folder on the path (addpath, then savepath to keep it); the
% modules need the FFTW library at run time (Debian: libfftw3-double3).
