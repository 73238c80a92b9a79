function r = vantorel_units(spikeTimes, spikeClusters, fs, varargin)
%VANTOREL_UNITS  Every unit of a recording scored and tested, one struct per unit.
%   r = vantorel_units(spikeTimes, spikeClusters, fs, 'trialLength', L)
%   r = vantorel_units(spikeTimes, spikeClusters, fs, 'events', E, 'window', [start end])
%   r = vantorel_units(..., name, value, ...)
%
%   Cuts each unit's spikes into trials, back to back or around events, as
%   the command line's vantorel units does, tests each unit with
%   VantorelSignificance's name-value form, and corrects the p-values for
%   the number of units (Benjamini-Hochberg q-values). It prints nothing and
%   always returns one element per unit, also for a unit that cannot be
%   scored or tested: its verdict and note say why.
%
%   Inputs
%     spikeTimes     Spike times in samples of the recording, whole numbers
%                    of 0 or more (Kilosort's spike_times), any order.
%     spikeClusters  The unit of each spike (spike_clusters), whole
%                    numbers, as many as spikeTimes.
%     fs             Sampling rate of the recording, Hz.
%   The trials, one of
%     'trialLength'  L samples: trial k holds the spikes in [(k-1) L, k L),
%                    for every whole trial of the recording.
%     'events', 'window'  Trials around events: the window [start end]
%                    around each event, as vantorel_trials cuts them
%                    ('unit', 's' or 'samples', for both; seconds by
%                    default).
%   Options (names in any case)
%     'recordingLength'  The recording's length in samples; by default the
%                    last spike's sample + 1. Trials past it are dropped.
%     'band'         [Fmin Fmax] in Hz, [4 100] by default.
%     'units'        The unit ids to score, in that order; every unit with
%                    spikes by default, ascending.
%     'surrogates'   K, 1000 by default; 0 scores without the test (every
%                    verdict then 'not tested', or 'not scored').
%     'seed', 'kind', 'jitter', 'overlapCorrection', 'binSize', 'threads'
%                    As for VantorelSignificance.
%     'sequential'   As for VantorelSignificance, true by default: a test
%                    stops once 10 surrogates have scored at least as high.
%                    Once the q-values are known, every stopped test whose
%                    p is at or below the largest p with q <= 0.05 is drawn
%                    on to K, so that no verdict by q rests on a stopped
%                    test.
%     'form'         'robust' (the default here) or 'classic'; see help
%                    VantorelScore.
%     'arrays'       true (the default) keeps each unit's arrays for
%                    vantorel_plot; false leaves them out.
%
%   Output: a 1 x n struct array, one element per unit, with the columns of
%   the command line's table
%     unit           The unit's id, uint64.
%     spikeCount     Its spikes in the trials.
%     rateHz         spikeCount over the trials' duration, Hz.
%     score, confidence  As VantorelScore gives them.
%     frequencyHz    Oscillation frequency, Hz; NaN when not scored.
%     pValue, z      Of the surrogate test; NaN when not tested.
%     surrogatesUsed The surrogates the test drew: K, or fewer where the
%                    sequential rule stopped it; NaN when not tested.
%     qValue         The Benjamini-Hochberg q-value over the units that
%                    have a p-value; NaN for the others.
%     label          '' (the units carry no label here).
%     note           Why the unit was not scored or tested, or its
%                    warnings and then why the test cannot tell, joined by
%                    '; ': VantorelSignificance's note.
%     verdict        As VantorelSignificance's, decided by q <= 0.05 (a
%                    run over several units; vantorel_verdict).
%     trials, trialLength  The trials cut and their length in samples.
%     band           [Fmin Fmax], Hz.
%     result         VantorelSignificance's struct (VantorelScore's with
%                    'surrogates', 0).
%
%   Example
%     fs = 1000; L = 2000; t = 0:60 * fs - 1;   % one minute at 1 kHz
%     rand('state', 3);
%     rhythmic = t(rand(size(t)) < 0.03 * (1 + 0.9 * sin(2 * pi * 40 * t / fs)));
%     flat = t(rand(size(t)) < 0.03);
%     times = [rhythmic, flat];
%     clusters = [3 * ones(size(rhythmic)), 8 * ones(size(flat))];
%     r = vantorel_units(times, clusters, fs, 'trialLength', L, 'surrogates', 99);
%     {r.verdict}                              % 'rhythmic'  'not rhythmic'
%
%   See also VantorelSignificance, VantorelScore, vantorel_trials, vantorel_plot.
  if nargin < 3 || mod(numel(varargin), 2) ~= 0
    error('vantorel:units', 'vantorel_units: expected (spikeTimes, spikeClusters, fs) and name-value pairs; see help vantorel_units');
  end
  o = struct('triallength', [], 'events', [], 'window', [], 'unit', 's', ...
             'recordinglength', [], 'band', [4 100], 'units', [], ...
             'surrogates', 1000, 'seed', 1, 'kind', '', 'jitter', [], ...
             'overlapcorrection', false, 'form', 'robust', 'binsize', 0.001, ...
             'threads', [], 'arrays', true, 'sequential', true);
  for i = 1:2:numel(varargin)
    name = varargin{i};
    if ~ischar(name) || ~isfield(o, lower(name))
      error('vantorel:units', 'vantorel_units: argument %d is not an option; the options are ''trialLength'', ''events'', ''window'', ''unit'', ''recordingLength'', ''band'', ''units'', ''surrogates'', ''seed'', ''kind'', ''jitter'', ''overlapCorrection'', ''form'', ''binSize'', ''threads'', ''arrays'' and ''sequential''', i + 3);
    end
    o.(lower(name)) = varargin{i + 1};
  end
  if ~(isnumeric(fs) && isscalar(fs) && isreal(fs) && isfinite(fs) && fs > 0)
    error('vantorel:units', 'vantorel_units: fs must be a positive number of Hz');
  end
  if ~(isnumeric(spikeTimes) && isreal(spikeTimes) && (isvector(spikeTimes) || isempty(spikeTimes)))
    error('vantorel:units', 'vantorel_units: spikeTimes must be a vector of sample indices');
  end
  times = double(spikeTimes(:));
  if any(~isfinite(times)) || any(times ~= fix(times)) || any(times < 0)
    error('vantorel:units', 'vantorel_units: spikeTimes must be whole numbers of samples of 0 or more (times in seconds? multiply them by fs)');
  end
  if ~(isnumeric(spikeClusters) && isreal(spikeClusters) && numel(spikeClusters) == numel(times))
    error('vantorel:units', 'vantorel_units: spikeClusters must hold one unit id per spike (%d spikes, %d ids)', numel(times), numel(spikeClusters));
  end
  clusters = spikeClusters(:);
  if any(double(clusters) ~= fix(double(clusters))) || any(clusters < 0)
    error('vantorel:units', 'vantorel_units: spikeClusters must be whole numbers of 0 or more');
  end
  clusters = uint64(clusters);
  if ~(isnumeric(o.band) && isreal(o.band) && numel(o.band) == 2)
    error('vantorel:units', 'vantorel_units: ''band'' must be [Fmin Fmax] in Hz');
  end
  if isempty(times)
    error('vantorel:units', 'vantorel_units: there are no spikes');
  end
  if isempty(o.recordinglength)
    recording = max(times) + 1;
  else
    recording = o.recordinglength;
    if ~(isnumeric(recording) && isscalar(recording) && isreal(recording) && recording >= 1 && recording == fix(recording))
      error('vantorel:units', 'vantorel_units: ''recordingLength'' must be a whole number of samples');
    end
    recording = double(recording);
  end
  byEvents = ~isempty(o.events) || ~isempty(o.window);
  if byEvents == ~isempty(o.triallength)
    error('vantorel:units', 'vantorel_units: give either ''trialLength'' (trials back to back) or ''events'' and ''window'' (trials around events)');
  end
  if ~byEvents
    L = o.triallength;
    if ~(isnumeric(L) && isscalar(L) && isreal(L) && L >= 1 && L == fix(L) && L <= 2^31 - 1)
      error('vantorel:units', 'vantorel_units: ''trialLength'' must be a whole number of samples from 1 to 2^31 - 1');
    end
    L = double(L);
    trialCount = floor(recording / L);
    if trialCount < 1
      error('vantorel:units', 'vantorel_units: the recording (%d samples) is shorter than one trial of %d samples', recording, L);
    end
  end

  present = unique(clusters);
  if isempty(o.units)
    chosen = present(:)';
  else
    chosen = uint64(o.units(:)');
    missing = chosen(~ismember(chosen, present));
    if ~isempty(missing)
      error('vantorel:units', 'vantorel_units: no spikes of unit(s) %s', sprintf('%d ', missing));
    end
  end
  % Each unit's spikes, in time order, found once.
  [clusters, order] = sort(clusters);
  times = times(order);

  if byEvents
    % The trials' checks once, on every spike: a warning about the events'
    % unit or the recording's length concerns the recording, not a unit.
    [~, ~, L] = vantorel_trials(times, o.events, o.window, fs, 'unit', o.unit, ...
                                'recordingLength', recording);
    quiet = warning('off', 'vantorel:trials:eventsInSamples');
    restore = onCleanup(@() warning(quiet));
  end
  options = test_options(o);
  n = numel(chosen);
  unitRows = cell(1, n);
  for u = 1:n
    mine = times(clusters == chosen(u))';
    mine = sort(mine);
    if byEvents
      [trials, ~, L] = vantorel_trials(mine, o.events, o.window, fs, 'unit', o.unit, ...
                                       'recordingLength', recording);
    else
      mine = mine(mine < trialCount * L);
      trial = floor(mine / L);
      counts = accumarray(trial(:) + 1, 1, [trialCount 1])';
      trials = mat2cell(mine - trial * L, 1, counts);
    end
    unitRows{u} = unit_row(chosen(u), trials, L, fs, o, options);
  end
  r = [unitRows{:}];
  if n == 0
    r = struct([]);
    return;
  end
  q = vantorel_q_values([r.pValue]);
  if ~isequal(o.surrogates, 0)
    [r, q] = drawn_on(r, q, chosen, fs, o, [options, {'sequential', false}]);
  end
  for u = 1:n
    r(u).qValue = q(u);
    r(u).verdict = verdict_of(r(u), q(u));
  end
end

% The name-value options of VantorelSignificance (or VantorelScore without
% the test) that the run's options give.
function options = test_options(o)
  options = {'form', o.form, 'binSize', o.binsize, 'overlapCorrection', o.overlapcorrection, ...
             'arrays', o.arrays};
  if ~isempty(o.threads)
    options = [options, {'threads', o.threads}];
  end
  if ~isequal(o.surrogates, 0)
    options = [options, {'surrogates', o.surrogates, 'seed', o.seed, 'sequential', o.sequential}];
    if ~isempty(o.kind)
      % Not given: the form's own kind (burst-jitter for the robust form).
      options = [options, {'kind', o.kind}];
    end
    if ~isempty(o.jitter)
      options = [options, {'jitter', o.jitter}];
    end
  end
end

% The stopped tests at or below the largest p with q <= 0.05 (the core's
% rule: vantorel_verdict), drawn on to K, until none is left there.
function [r, q] = drawn_on(r, q, chosen, fs, o, full)
  positive = arrayfun(@(v) strcmp(vantorel_verdict(false, true, true, v, 'none'), 'rhythmic'), q);
  while any(positive)
    limit = max([r(positive).pValue]);
    due = find([r.surrogatesUsed] < o.surrogates & [r.pValue] <= limit);
    if isempty(due)
      return;
    end
    for u = due
      r(u) = unit_row(chosen(u), r(u).trials, r(u).trialLength, fs, o, full);
    end
    q = vantorel_q_values([r.pValue]);
    positive = arrayfun(@(v) strcmp(vantorel_verdict(false, true, true, v, 'none'), 'rhythmic'), q);
  end
end

function row = unit_row(unit, trials, L, fs, o, options)
  if isempty(trials)
    trials = {[]};
  end
  if isequal(o.surrogates, 0)
    s = VantorelScore(fs, L, trials, o.band(1), o.band(2), options{:});
    p = NaN;
    z = NaN;
    used = NaN;
  else
    s = VantorelSignificance(fs, L, trials, o.band(1), o.band(2), options{:});
    p = s.pValue;
    z = s.z;
    used = s.surrogatesUsed;
  end
  count = sum(cellfun(@numel, trials));
  % The struct's note is the core's, as every front end composes it.
  row = struct('unit', unit, 'spikeCount', count, 'rateHz', count / (numel(trials) * L / fs), ...
               'score', s.score, 'confidence', s.confidence, 'frequencyHz', s.frequency, ...
               'pValue', p, 'z', z, 'surrogatesUsed', used, 'qValue', NaN, 'label', '', 'note', s.note, ...
               'verdict', '', 'trials', {trials}, 'trialLength', L, 'band', double(o.band(:)'), ...
               'result', s);
end

% The verdict of a unit in a run over several units: the core's rule
% (vantorel_verdict), with the q-value as the deciding value.
function v = verdict_of(row, q)
  s = row.result;
  failed = (~s.scored && isnan(s.score)) || (isfield(s, 'verdict') && strcmp(s.verdict, 'failed'));
  v = vantorel_verdict(failed, s.scored, isfield(s, 'tested'), q, s.bandEdge);
end
