%VANTORELSCORE  Oscillation score of a neuron's spike trains, quietly, as one struct.
%   r = VantorelScore(fs, TrialLength, TrialList, Fmin, Fmax)
%   r = VantorelScore(..., 'arrays', false)
%   r = VantorelScore(..., 'form', 'classic')
%
%   Defaults: every entry but Vantorel itself scores in the robust form
%   unless 'form' says otherwise; 'overlapCorrection' named without 'form'
%   picks the classic form (its own option: the robust form always
%   corrects). 'form', 'classic' gives Vantorel's numbers to the bit.
%
%   Computes what Vantorel computes, from the same arguments converted in
%   the same way, and returns it with the diagnostics in one struct. It
%   prints nothing of its own. Data it cannot score (no trials, no spikes,
%   nothing beside the central peak) still gives a struct (scored false,
%   reason says why), so a script can loop over hundreds of units and read
%   them afterwards. A mistake in the call raises an error with an
%   identifier and the reason, which try/catch and lasterror carry:
%     vantorel:usage, vantorel:option     the arguments' count, an option
%     vantorel:argument                   fs, TrialLength, TrialList, Fmin, Fmax
%     vantorel:band, vantorel:trialLength the band against fs, trials
%                                         shorter than the window
%     vantorel:binSize                    a bin the rate or band cannot take
%     vantorel:stampsInSeconds            fractional stamps all within
%                                         TrialLength / fs of 0 (multiply
%                                         them by fs)
%   Each warning of the result is raised with warning('vantorel:<id>', ...)
%   (vantorel:fewSpikes, vantorel:envelopeFlattened, vantorel:bandEdge,
%   vantorel:peakRemains, vantorel:lockedToTrials, vantorel:stampsPastEnd):
%   printed unless its identifier is off, seen in lastwarn, and kept in
%   warnings and warningIds.
%
%   Inputs
%     fs, TrialLength, TrialList, Fmin, Fmax
%                  As for Vantorel (see help Vantorel): the sampling
%                  frequency in Hz, the trial length and the time stamps
%                  in sampling units counted from each trial's start, the
%                  band in Hz.
%   Options, as name-value pairs after the fifth argument (names in any
%   case; a later pair overrides an earlier one):
%     'arrays'     true (the default) or false. With false, spectrum,
%                  averaged, flattened, frequencies and lags are left
%                  empty, which keeps a struct per unit small.
%     'overlapCorrection'  false (the default) or true. With true, each
%                  trial's correlogram is divided by the trials' overlap
%                  envelope, L / (L - |lag|), before it is scored and
%                  before it enters the average: use it when the window is
%                  a sizeable part of the trial (a warning says when the
%                  score reads that envelope). averaged is then the
%                  corrected average.
%     'form'       'robust' (the default): the stamps counted in bins of
%                  'binSize' seconds, then scored at the binned rate with
%                  the overlap correction on. 'classic': Vantorel's score,
%                  bit for bit (the default when 'overlapCorrection' is
%                  named). At high sampling rates the
%                  classic form's peak removal can stop within a few
%                  samples of lag 0; in 1 ms bins it behaves as at 1 kHz,
%                  and stamps of any rate that fall in the same bins give
%                  the same score. lags, frequencies and the bins are then
%                  at the binned rate (rate).
%     'binSize'    The robust form's bin in seconds, 0.001 by default.
%     'interval'   false (the default) or true, robust form only: also the
%                  95 % jackknife interval over trials of the score and the
%                  frequency (each trial that enters the average left out in
%                  turn; at least 3 such trials), in scoreLow ...
%                  intervalTrials. Refused in the classic form.
%     'threads'    Workers for the trials' scoring, a whole number from 1
%                  to 1024; by default every core this process may run on
%                  (its CPU affinity mask and cgroup CPU quota). The
%                  results do not depend on it.
%   An unknown option, a value it cannot take, or 'binSize' in the classic
%   form raises vantorel:option before any argument is read. Options may
%   be given as char or, in MATLAB, as strings ("robust").
%
%   Output: a struct with fields
%     score             Oscillation score, as Vantorel's first result(1):
%                       -1 when the average could not be scored.
%     confidence        Confidence score, as result(2).
%     frequency         Oscillation frequency in Hz, clamped into
%                       [Fmin, Fmax] as result(3); NaN when the average
%                       was not scored (Vantorel gives Fmin there).
%     spectrum          1 x M, as Vantorel's second result.
%     averaged          1 x (2M+1), the averaged correlogram (third result).
%     flattened         1 x (2M+1), smoothed with the central peak
%                       flattened (fourth result).
%     frequencies       1 x M, Hz of each spectrum value: (k-1) fs / (2M).
%     lags              1 x (2M+1), seconds of each correlogram bin:
%                       (k-1-M) / fs.
%     peakBounds        [first last]: the indices into averaged, flattened
%                       and lags of the stretch the central peak's removal
%                       flattened; [] when no bounds were found.
%     flattenedFraction How much of the window that stretch covers, 0 to 1.
%     trialScores       1 x T, each trial's own score; -1 for a trial not
%                       scored (no spikes, or a correlogram that could not
%                       be scored).
%     warnings          1 x n cell of char: the warnings Vantorel prints
%                       after "Warning: " (the central peak's removal
%                       covering most of the window, too few spikes, the
%                       band peak on a band edge, the central peak
%                       still there after its removal, a rhythm with the
%                       same phase in every trial, stamps at or past
%                       TrialLength); {} when none.
%     warningIds        1 x n cell of char: the identifier each warning was
%                       raised with, in the same order.
%     scored            true when score > -1.
%     reason            '' when scored; otherwise why not: the refusal of
%                       an argument or option, the estimator's refusal (a
%                       band above fs/2, trials shorter than the window,
%                       ...), or what the scorer met on the average.
%     form, binSize     The form used; the bin in seconds ([] classic).
%     rate              The rate the arrays are at, Hz: fs (classic) or
%                       the binned rate (robust).
%     bandBins          [first last]: the band's bins in spectrum.
%     bandPeakBin       The bin of the band's largest magnitude.
%     bandPeakIsLocal   true when it is above both its neighbours.
%     spectrumPeakFrequency, spectrumPeakMagnitude
%                       The whole spectrum's largest peak above its first
%                       bin, Hz and magnitude.
%     peakBoundsSeconds peakBounds as lags in seconds.
%     bandEdge          'none', 'lower' or 'upper': the band peak on a band
%                       edge with a larger magnitude beyond it (a rhythm
%                       outside the band leaking in).
%     bandEdgeFrequency The frequency of that larger magnitude; NaN for
%                       'none'.
%     stampsPastEnd     Time stamps at or past TrialLength.
%     note              What a table's note says of the unit: 'not scored: '
%                       and the reason, else the warnings joined by '; ',
%                       as every front end words it.
%     halfWidth         M, the correlogram half-width at rate.
%     qualifyingTrials, emptyTrials, unscorableTrials
%                       Trials that entered the average, trials without
%                       spikes, and trials with spikes whose own scoring
%                       failed.
%     spikeCount        Spikes over all trials.
%     overlapCorrected  true when the correlograms were divided by the
%                       trials' overlap envelope (the robust form, or
%                       'overlapCorrection').
%     peakRemainsRatio  The flattened stretch over the median of the
%                       flattened correlogram beyond it: near 1 when the
%                       central peak's removal reached its base, tens when
%                       the lag-0 bump stayed; NaN when not found.
%     scoreLow, scoreHigh, frequencyLow, frequencyHigh
%                       The interval over trials ('interval'); NaN when not
%                       asked for or not formed.
%     intervalTrials    The trials it left out in turn; 0 when not asked.
%     version           The version of the modules that made the struct
%                       (vantorel_version), kept with saved results.
%   In the classic form the numbers equal Vantorel's to the bit. When
%   nothing was computed
%   (a refusal), score, confidence, frequency and flattenedFraction are
%   NaN and the arrays are empty.
%
%   Notes
%     Ctrl-C stops the call within a fraction of a second, inside a dense
%     trial too; no struct is returned then.
%     For the significance of a score use VantorelSignificance.
%
%   Example
%     fs = 1000; L = 3000; t = 0:L-1;        % 3 s trials, rate at 40 Hz
%     p = 30 / fs * (1 + 0.8 * sin(2 * pi * 40 * t / fs));
%     rand('state', 1);
%     units = cell(1, 5);
%     for u = 1:5
%       units{u} = arrayfun(@(k) find(rand(1, L) < p) - 1, 1:10, ...
%                           'UniformOutput', false);
%     end
%     r = cellfun(@(trials) VantorelScore(fs, L, trials, 4, 100, ...
%                                         'arrays', false), units);
%     [r.frequency]                          % robust form, 1 ms bins
%     c = VantorelScore(fs, L, units{1}, 4, 100, 'form', 'classic');
%
%   See also Vantorel, VantorelSignificance, vantorel_trials.

% Help text only: the function itself is the compiled MEX module beside
% this file.
