function r = vantorel_units(spikeTimes, spikeClusters, fs, varargin)
%VANTOREL_UNITS  Every unit of a recording scored and tested in each band, one struct per unit and band.
%   r = vantorel_units(spikeTimes, spikeClusters, fs)
%   r = vantorel_units(spikeTimes, spikeClusters, fs, 'trialLength', L)
%   r = vantorel_units(spikeTimes, spikeClusters, fs, 'events', E, 'window', [start end])
%   r = vantorel_units(..., name, value, ...)
%
%   Scores each unit in each standard band (delta 1-4, theta 4-12, beta
%   12-30, gamma 30-80 and high-gamma 80-150 Hz; those above half the
%   binned rate left out) unless 'band' gives one band or 'bands' chooses
%   them, as the command line's vantorel units does. Cuts each unit's
%   spikes into trials, back to back or around events; without
%   'trialLength' or 'events', each band gets trials back to back of whole
%   seconds, at least 3 s and at least its correlogram window (5 s for
%   delta). Tests each unit in each band with VantorelSignificance's
%   name-value form, and corrects the p-values for every test of the call,
%   units x bands (Benjamini-Hochberg q-values). It prints nothing and
%   always returns one element per unit and band, also for a unit that
%   cannot be scored or tested, or a band the given trials cannot hold
%   ('not testable', its note giving the length it needs): its verdict and
%   note say why. vantorel_summary says in one line per unit where it is
%   rhythmic.
%
%   Inputs
%     spikeTimes     Spike times in samples of the recording, whole numbers
%                    of 0 or more (Kilosort's spike_times), any order.
%     spikeClusters  The unit of each spike (spike_clusters), whole
%                    numbers, as many as spikeTimes.
%     fs             Sampling rate of the recording, Hz.
%   The trials, one of
%     'trialLength'  L samples: trial k holds the spikes in [(k-1) L, k L),
%                    for every whole trial of the recording (by default
%                    each band's own, see above).
%     'events', 'window'  Trials around events: the window [start end]
%                    around each event, as vantorel_trials cuts them
%                    ('unit', 's' or 'samples', for both; seconds by
%                    default).
%   Options (names in any case)
%     'recordingLength'  The recording's length in samples; by default the
%                    last spike's sample + 1. Trials past it are dropped.
%     'band'         [Fmin Fmax] in Hz: one band instead of the scan; the
%                    classic form needs it.
%     'bands'        The bands to scan: a cell array of names ('theta')
%                    and 'FMIN-FMAX' texts ('4-100'), not with 'band'.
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
%   Output: a 1 x n struct array, one element per unit and band (each
%   unit's bands in order), with the columns of the command line's table
%     unit           The unit's id, uint64.
%     bandName       The band's name, or 'FMIN-FMAX' for a custom band.
%     fminHz, fmaxHz The band's edges, Hz.
%     spikeCount     Its spikes in the trials.
%     rateHz         spikeCount over the trials' duration, Hz.
%     score, confidence  As VantorelScore gives them.
%     frequencyHz    Oscillation frequency, Hz; NaN when not scored.
%     pValue, z      Of the surrogate test; NaN when not tested.
%     surrogatesUsed The surrogates the test drew: K, or fewer where the
%                    sequential rule stopped it; NaN when not tested.
%     qValue         The Benjamini-Hochberg q-value over the rows (units x
%                    bands) that have a p-value; NaN for the others.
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
%     r = vantorel_units(times, clusters, fs, 'trialLength', L, 'band', [4 100], 'surrogates', 99);
%     {r.verdict}                              % 'rhythmic'  'not rhythmic'
%     scan = vantorel_units(times, clusters, fs, 'surrogates', 99);
%     s = vantorel_summary(scan);
%     {s.summary}                 % 'rhythmic: gamma 41 Hz'  'not rhythmic in any band tested'
%
%   See also vantorel_summary, VantorelSignificance, VantorelScore, vantorel_trials, vantorel_plot.
  if nargin < 3 || mod(numel(varargin), 2) ~= 0
    error('vantorel:units', 'vantorel_units: expected (spikeTimes, spikeClusters, fs) and name-value pairs; see help vantorel_units');
  end
  o = struct('triallength', [], 'events', [], 'window', [], 'unit', 's', ...
             'recordinglength', [], 'band', [], 'bands', [], 'units', [], ...
             'surrogates', 1000, 'seed', 1, 'kind', '', 'jitter', [], ...
             'overlapcorrection', false, 'form', 'robust', 'binsize', 0.001, ...
             'threads', [], 'arrays', true, 'sequential', true);
  for i = 1:2:numel(varargin)
    name = varargin{i};
    if ~ischar(name) || ~isfield(o, lower(name))
      error('vantorel:units', 'vantorel_units: argument %d is not an option; the options are ''trialLength'', ''events'', ''window'', ''unit'', ''recordingLength'', ''band'', ''bands'', ''units'', ''surrogates'', ''seed'', ''kind'', ''jitter'', ''overlapCorrection'', ''form'', ''binSize'', ''threads'', ''arrays'' and ''sequential''', i + 3);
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
  if ~isempty(o.band) && ~(isnumeric(o.band) && isreal(o.band) && numel(o.band) == 2)
    error('vantorel:units', 'vantorel_units: ''band'' must be [Fmin Fmax] in Hz');
  end
  bands = chosen_bands(o, fs);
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
  if byEvents && ~isempty(o.triallength)
    error('vantorel:units', 'vantorel_units: give either ''trialLength'' (trials back to back) or ''events'' and ''window'' (trials around events)');
  end
  options = test_options(o);
  % Each band's trial length: the given one, or back to back of whole
  % seconds that hold the band's window.
  for b = 1:numel(bands)
    bands(b).window = band_window(fs, bands(b), options);
    if byEvents
      continue;
    elseif isempty(o.triallength)
      bands(b).L = round(max(3, ceil(bands(b).window - 1e-9)) * fs);
    else
      bands(b).L = o.triallength;
    end
    L = bands(b).L;
    if ~(isnumeric(L) && isscalar(L) && isreal(L) && L >= 1 && L == fix(L) && L <= 2^31 - 1)
      error('vantorel:units', 'vantorel_units: ''trialLength'' must be a whole number of samples from 1 to 2^31 - 1');
    end
    bands(b).L = double(L);
    if floor(recording / bands(b).L) < 1
      error('vantorel:units', 'vantorel_units: the recording (%d samples) is shorter than one trial of %d samples', recording, bands(b).L);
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
  n = numel(chosen);
  unitRows = cell(1, n * numel(bands));
  for u = 1:n
    mine = times(clusters == chosen(u))';
    mine = sort(mine);
    for b = 1:numel(bands)
      if byEvents
        [trials, ~, L] = vantorel_trials(mine, o.events, o.window, fs, 'unit', o.unit, ...
                                         'recordingLength', recording);
      else
        L = bands(b).L;
        trialCount = floor(recording / L);
        kept = mine(mine < trialCount * L);
        trial = floor(kept / L);
        counts = accumarray(trial(:) + 1, 1, [trialCount 1])';
        trials = mat2cell(kept - trial * L, 1, counts);
      end
      unitRows{(u - 1) * numel(bands) + b} = unit_row(chosen(u), trials, L, fs, o, options, bands(b), numel(bands) > 1);
    end
  end
  r = [unitRows{:}];
  if n == 0
    r = struct([]);
    return;
  end
  q = vantorel_q_values([r.pValue]);
  if ~isequal(o.surrogates, 0)
    [r, q] = drawn_on(r, q, fs, o, [options, {'sequential', false}]);
  end
  for k = 1:numel(r)
    r(k).qValue = q(k);
    r(k).verdict = verdict_of(r(k), q(k));
  end
end

% The bands of the call: 'band', 'bands' or the standard set (those above
% half the binned rate left out), each with its name and edges.
function bands = chosen_bands(o, fs)
  standard = struct('name', {'delta', 'theta', 'beta', 'gamma', 'high-gamma'}, ...
                    'edges', {[1 4], [4 12], [12 30], [30 80], [80 150]});
  names = sprintf('%s (%g-%g Hz), ', standard(1).name, standard(1).edges, standard(2).name, ...
                  standard(2).edges, standard(3).name, standard(3).edges, standard(4).name, ...
                  standard(4).edges, standard(5).name, standard(5).edges);
  if ~isempty(o.band) && ~isempty(o.bands)
    error('vantorel:units', 'vantorel_units: give ''band'' (one band) or ''bands'', not both');
  end
  if strcmpi(o.form, 'classic') && isempty(o.band)
    error('vantorel:units', 'vantorel_units: the classic form scores one band: give it with ''band'', [Fmin Fmax]');
  end
  rate = fs;
  if ~strcmpi(o.form, 'classic')
    rate = 1 / o.binsize;
  end
  nyquist = min(fs, rate) / 2;
  if ~isempty(o.band)
    bands = struct('name', sprintf('%g-%g', o.band(1), o.band(2)), 'edges', double(o.band(:)'), ...
                   'L', [], 'window', []);
    return;
  end
  if isempty(o.bands)
    chosen = standard([standard.edges](2:2:end) <= nyquist);
  else
    asked = o.bands;
    if ischar(asked)
      asked = {asked};
    end
    if ~iscellstr(asked) || isempty(asked)
      error('vantorel:units', 'vantorel_units: ''bands'' must be a cell array of band names or ''FMIN-FMAX'' texts');
    end
    chosen = struct('name', {}, 'edges', {});
    for k = 1:numel(asked)
      at = find(strcmpi(asked{k}, {standard.name}), 1);
      if ~isempty(at)
        band = standard(at);
      else
        edges = sscanf(asked{k}, '%f-%f');
        if numel(edges) ~= 2 || ~isempty(regexp(asked{k}, '[^0-9.eE+\-\s]', 'once'))
          error('vantorel:units', 'vantorel_units: unknown band ''%s'': the bands are %sor FMIN-FMAX in Hz (e.g. 4-100)', asked{k}, names);
        end
        if ~(edges(1) > 0 && edges(1) < edges(2))
          error('vantorel:units', 'vantorel_units: the band %s Hz needs 0 < FMIN < FMAX', asked{k});
        end
        band = struct('name', sprintf('%g-%g', edges(1), edges(2)), 'edges', edges(:)');
      end
      twice = find(arrayfun(@(c) isequal(c.edges, band.edges), chosen), 1);
      if ~isempty(twice)
        error('vantorel:units', 'vantorel_units: the band %s (%g-%g Hz) is given twice', band.name, band.edges);
      end
      if band.edges(2) > nyquist
        error('vantorel:units', 'vantorel_units: the band %s (%g-%g Hz) reaches above the Nyquist frequency of the binned rate (%g Hz): give bands up to %g Hz', ...
              band.name, band.edges, nyquist, nyquist);
      end
      chosen(end + 1) = band;
    end
  end
  [chosen.L] = deal([]);
  [chosen.window] = deal([]);
  bands = chosen;
end

% The shortest trial that holds a band's correlogram window, seconds: the
% core's window M, read from the lags of a probe (2 M + 1 of them), at the
% form's rate.
function seconds = band_window(fs, band, options)
  probe = min(2^31 - 1, ceil((2 * max(0.25, 3 / band.edges(1)) + 1) * fs));
  probeOptions = options;
  at = find(strcmpi(probeOptions(1:2:end), 'surrogates'));
  if ~isempty(at)
    probeOptions(2 * at - 1:end) = [];   % the test's options come last
  end
  s = VantorelScore(fs, probe, {[1 2]}, band.edges(1), band.edges(2), probeOptions{:}, 'arrays', true);
  m = (numel(s.lags) - 1) / 2;
  seconds = m / s.rate;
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
% rule: vantorel_verdict), drawn on to K, until none is left there; each
% row in its own band.
function [r, q] = drawn_on(r, q, fs, o, full)
  positive = arrayfun(@(v) strcmp(vantorel_verdict(false, true, true, v, 'none'), 'rhythmic'), q);
  while any(positive)
    limit = max([r(positive).pValue]);
    due = find([r.surrogatesUsed] < o.surrogates & [r.pValue] <= limit);
    if isempty(due)
      return;
    end
    for k = due
      band = struct('name', r(k).bandName, 'edges', [r(k).fminHz r(k).fmaxHz], 'L', [], 'window', []);
      r(k) = unit_row(r(k).unit, r(k).trials, r(k).trialLength, fs, o, full, band, false);
    end
    q = vantorel_q_values([r.pValue]);
    positive = arrayfun(@(v) strcmp(vantorel_verdict(false, true, true, v, 'none'), 'rhythmic'), q);
  end
end

function row = unit_row(unit, trials, L, fs, o, options, band, scan)
  if isempty(trials)
    trials = {[]};
  end
  count = sum(cellfun(@numel, trials));
  if scan && L / fs < band.window - 1e-9
    % A band of the scan that these trials cannot hold.
    needs = ceil(band.window * 1000 - 1e-6) / 1000;
    s = struct('scored', true, 'score', NaN, 'confidence', NaN, 'frequency', NaN, ...
               'bandEdge', 'none', 'tested', true);
    row = struct('unit', unit, 'bandName', band.name, 'fminHz', band.edges(1), 'fmaxHz', band.edges(2), ...
                 'spikeCount', count, 'rateHz', count / (numel(trials) * L / fs), ...
                 'score', NaN, 'confidence', NaN, 'frequencyHz', NaN, 'pValue', NaN, 'z', NaN, ...
                 'surrogatesUsed', NaN, 'qValue', NaN, 'label', '', ...
                 'note', sprintf('not testable: the trials (%g s) are shorter than %s (%g-%g Hz) needs: at least %g s', ...
                                 L / fs, band.name, band.edges, needs), ...
                 'verdict', '', 'trials', {trials}, 'trialLength', L, 'band', band.edges, 'result', s);
    return;
  end
  o.band = band.edges;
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
  % The struct's note is the core's, as every front end composes it.
  row = struct('unit', unit, 'bandName', band.name, 'fminHz', band.edges(1), 'fmaxHz', band.edges(2), ...
               'spikeCount', count, 'rateHz', count / (numel(trials) * L / fs), ...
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
