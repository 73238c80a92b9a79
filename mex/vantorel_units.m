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
%   units x bands (Benjamini-Hochberg q-values). It returns one element per
%   unit and band, also for a unit that cannot be scored or tested, or a
%   band the given trials cannot hold ('not testable', its note giving the
%   length it needs): its verdict and note say why. vantorel_summary says
%   in one line per unit where it is rhythmic. Each unit's warnings are kept in its note;
%   the run raises each warning identifier once, with the count of units
%   (warning('off', id) silences it). A mistake in the call raises
%   vantorel:option (an option) or vantorel:units (the data), before any
%   unit is scored.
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
%     'form'         'robust' (the default, as in every entry but Vantorel
%                    itself) or 'classic'; 'overlapCorrection' named
%                    without 'form' picks 'classic'. See help VantorelScore.
%     'arrays'       false (the default) leaves each unit's trials and
%                    arrays (the score's, trialScores, surrogateScores) out,
%                    so that r(1) reads in a screen; true keeps them for
%                    vantorel_plot.
%     'labels'       One label per unit id, as rows {id, text}, such as
%                    {3, 'good'; 8, 'mua'} (phy's cluster groups); '' for a
%                    unit without one.
%     'progress'     true prints, about once a second, the units done and
%                    the time left (Units: 12 of 40 done, about 30 s left.).
%     'partial'      A .mat file that each finished unit is written to as
%                    the run goes: Ctrl-C, which no function can catch,
%                    then leaves the finished units there, and the run says
%                    how many and where.
%     'resume'       true takes the units a 'partial' file of the same run
%                    holds and scores only the others.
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
%     frequencyLowHz, frequencyHighHz, scoreLow, scoreHigh
%                    The robust form's 95 % bootstrap interval over trials
%                    (VantorelScore's 'interval'); NaN in the classic form,
%                    with fewer than 3 qualifying trials, or in a tested row
%                    whose p is above 0.05 (formed only for the rows q can
%                    call rhythmic).
%     pValue, z      Of the surrogate test; NaN when not tested.
%     surrogatesUsed The surrogates the test drew: K, or fewer where the
%                    sequential rule stopped it; NaN when not tested.
%     qValue         The Benjamini-Hochberg q-value over the rows (units x
%                    bands) that have a p-value; NaN for the others.
%     label          The unit's label from 'labels'; '' without one.
%     note           Why the unit was not scored or tested, or its
%                    warnings and then why the test cannot tell, joined by
%                    '; ': VantorelSignificance's note.
%     verdict        As VantorelSignificance's, decided by q <= 0.05 (a
%                    run over several units; vantorel_verdict).
%     trials, trialLength  The trials cut ({} unless 'arrays', true) and
%                    their length in samples.
%     band           [Fmin Fmax], Hz.
%     result         VantorelSignificance's struct (VantorelScore's with
%                    'surrogates', 0).
%
%   The example's random draws are Octave's (rand('state', n)); MATLAB's
%   generator draws other spikes, so other numbers.
%
%   Example
%     fs = 1000; t = 0:60 * fs - 1;            % one minute at 1 kHz
%     L = 2010;    % not a whole number of 40 Hz cycles: not locked to trials
%     rand('state', 3);
%     rhythmic = t(rand(size(t)) < 0.03 * (1 + 0.9 * sin(2 * pi * 40 * t / fs)));
%     flat = t(rand(size(t)) < 0.03);
%     times = [rhythmic, flat];
%     clusters = [3 * ones(size(rhythmic)), 8 * ones(size(flat))];
%     r = vantorel_units(times, clusters, fs, 'trialLength', L, 'band', [4 100], 'surrogates', 99);
%     {r.verdict}                              % 'rhythmic'  'not rhythmic'
%     scan = vantorel_units(times, clusters, fs, 'surrogates', 499);
%     s = vantorel_summary(scan);
%     {s.summary}                 % 'rhythmic: gamma 41 Hz'  'not rhythmic in any band tested'
%
%   See also vantorel_summary, VantorelSignificance, VantorelScore, vantorel_trials, vantorel_plot.
  varargin = cellfun(@char_of_string, varargin, 'UniformOutput', false);
  if nargin < 3 || mod(numel(varargin), 2) ~= 0
    error('vantorel:units', 'vantorel_units: expected (spikeTimes, spikeClusters, fs) and name-value pairs; see help vantorel_units');
  end
  o = struct('triallength', [], 'events', [], 'window', [], 'unit', 's', ...
             'recordinglength', [], 'band', [], 'bands', [], 'units', [], ...
             'surrogates', 1000, 'seed', 1, 'kind', '', 'jitter', [], ...
             'overlapcorrection', [], 'form', '', 'binsize', [], ...
             'threads', [], 'arrays', false, 'labels', {{}}, 'progress', false, ...
             'partial', '', 'resume', false, 'sequential', true);
  for i = 1:2:numel(varargin)
    name = varargin{i};
    if ~ischar(name) || ~isfield(o, lower(name))
      error('vantorel:option', 'vantorel_units: argument %d is not an option; the options are ''trialLength'', ''events'', ''window'', ''unit'', ''recordingLength'', ''band'', ''bands'', ''units'', ''surrogates'', ''seed'', ''kind'', ''jitter'', ''overlapCorrection'', ''form'', ''binSize'', ''threads'', ''arrays'', ''labels'', ''progress'', ''partial'', ''resume'' and ''sequential''', i + 3);
    end
    o.(lower(name)) = varargin{i + 1};
  end
  for name = {'arrays', 'progress', 'resume'}
    value = o.(name{1});
    if ~((islogical(value) || isnumeric(value)) && isscalar(value) && (value == 0 || value == 1))
      error('vantorel:option', 'vantorel_units: ''%s'' must be true or false', name{1});
    end
  end
  if ~ischar(o.partial)
    error('vantorel:option', 'vantorel_units: ''partial'' must be the name of a file');
  end
  if o.resume && isempty(o.partial)
    error('vantorel:option', 'vantorel_units: ''resume'' reads the units of a ''partial'' file: give its name');
  end
  labelOf = label_table(o.labels);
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
  % Each band's trial length: the given one, or the core's trials back to
  % back for the band (whole seconds that hold its window).
  [form, binSize] = form_of(o);
  for b = 1:numel(bands)
    [fitting, bands(b).shortest] = vantorel_bands('trials', fs, bands(b).edges(1), bands(b).edges(2), ...
                                                  form, binSize);
    if byEvents
      continue;
    elseif isempty(o.triallength)
      bands(b).L = fitting;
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
  end
  n = numel(chosen);
  nb = numel(bands);
  unitRows = cell(1, n * nb);
  % The run as a file would record it, to tell whether a partial file holds
  % units of the same run.
  run = rmfield(o, {'progress', 'partial', 'resume', 'threads'});
  run.units = chosen;
  if o.resume
    unitRows = resumed(o.partial, run, chosen, {bands.name});
  end
  if ~isempty(o.partial)
    % Ctrl-C cannot be caught, but this runs then too: it says where the
    % finished units are.
    stopped = onCleanup(@() say_where(o.partial, n, nb));
  end
  % Each unit's warnings go into its note; the run raises one warning per
  % identifier once it is done, with the count.
  state = warning();
  warning('off', 'all');
  restore = onCleanup(@() warning(state));
  started = tic();
  shown = started;
  for u = 1:n
    at = (u - 1) * nb + (1:nb);
    if all(~cellfun(@isempty, unitRows(at)))
      continue;
    end
    mine = times(clusters == chosen(u))';
    mine = sort(mine);
    for b = 1:nb
      if ~isempty(unitRows{at(b)})
        continue;
      end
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
      unitRows{at(b)} = unit_row(chosen(u), trials, L, fs, o, options, labelOf(chosen(u)), bands(b), nb > 1);
    end
    if ~isempty(o.partial)
      finished = [unitRows{:}];
      save(o.partial, 'finished', 'run', '-v7');
    end
    if o.progress && (toc(shown) >= 1 || u == n)
      shown = tic();
      done = u;
      fprintf('Units: %d of %d done, about %.0f s left.\n', done, n, toc(started) * (n - done) / done);
      if exist('OCTAVE_VERSION', 'builtin')
        feval('fflush', 1);  % Octave holds the console's text back
      end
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
  clear restore;
  warn_once_per_id(r);
  for k = 1:numel(r)
    r(k).qValue = q(k);
    r(k).verdict = verdict_of(r(k), q(k));
    if ~o.arrays
      % Arrays only when asked for (for vantorel_plot): r(1) stays readable.
      r(k).trials = {};
      for name = {'trialScores', 'surrogateScores'}
        if isfield(r(k).result, name{1})
          r(k).result.(name{1}) = [];
        end
      end
    end
  end
end

% A band as the messages name it: 'theta (4-12 Hz)', or '4-100 Hz' for a
% band named by its edges.
function text = described(band)
  edges = vantorel_bands('label', band.edges(1), band.edges(2));
  if strcmp(band.name, edges)
    text = sprintf('%s Hz', edges);
  else
    text = sprintf('%s (%s Hz)', band.name, edges);
  end
end

% The bands of the call: 'band', 'bands' or the standard set (those above
% half the binned rate left out), each with its name and edges.
function bands = chosen_bands(o, fs)
  standard = vantorel_bands();
  names = '';
  for k = 1:numel(standard)
    names = [names, sprintf('%s (%g-%g Hz), ', standard(k).name, standard(k).edges)];
  end
  if ~isempty(o.band) && ~isempty(o.bands)
    error('vantorel:option', 'vantorel_units: give ''band'' (one band) or ''bands'', not both');
  end
  [form, binSize] = form_of(o);
  if strcmp(form, 'classic') && isempty(o.band)
    asked = 'the classic form';
    if ~isempty(o.overlapcorrection)
      asked = '''overlapCorrection'' goes with the classic form, which';
    end
    error('vantorel:option', 'vantorel_units: %s scores one band: give it with ''band'', [Fmin Fmax]', asked);
  end
  rate = fs;
  if strcmp(form, 'robust')
    rate = 1 / binSize;
  end
  nyquist = min(fs, rate) / 2;
  if ~isempty(o.band)
    bands = struct('name', vantorel_bands('label', double(o.band(1)), double(o.band(2))), ...
                   'edges', double(o.band(:)'), 'L', [], 'shortest', []);
    return;
  end
  if isempty(o.bands)
    edges = [standard.edges];
    chosen = standard(vantorel_bands('fits', edges(2:2:end), nyquist));
  else
    asked = o.bands;
    if ischar(asked)
      asked = {asked};
    end
    if ~iscellstr(asked) || isempty(asked)
      error('vantorel:option', 'vantorel_units: ''bands'' must be a cell array of band names or ''FMIN-FMAX'' texts');
    end
    chosen = struct('name', {}, 'edges', {});
    for k = 1:numel(asked)
      at = find(strcmpi(asked{k}, {standard.name}), 1);
      if ~isempty(at)
        band = standard(at);
      else
        edges = sscanf(asked{k}, '%f-%f');
        if numel(edges) ~= 2 || ~isempty(regexp(asked{k}, '[^0-9.eE+\-\s]', 'once'))
          error('vantorel:option', 'vantorel_units: unknown band ''%s'': the bands are %sor FMIN-FMAX in Hz (e.g. 4-100)', asked{k}, names);
        end
        if ~(edges(1) > 0 && edges(1) < edges(2))
          error('vantorel:option', 'vantorel_units: the band %s Hz needs 0 < FMIN < FMAX', asked{k});
        end
        band = struct('name', vantorel_bands('label', edges(1), edges(2)), 'edges', edges(:)');
      end
      twice = find(arrayfun(@(c) isequal(c.edges, band.edges), chosen), 1);
      if ~isempty(twice)
        as = '';
        if ~strcmp(chosen(twice).name, band.name)
          as = sprintf(' (as %s and %s)', chosen(twice).name, band.name);
        end
        error('vantorel:option', 'vantorel_units: the band %s is given twice%s', described(band), as);
      end
      if ~vantorel_bands('fits', band.edges(2), nyquist)
        edges = [standard.edges];
        fitting = standard(vantorel_bands('fits', edges(2:2:end), nyquist));
        fits = sprintf('give FMIN-FMAX up to %g Hz', nyquist);
        if ~isempty(fitting)
          listed = arrayfun(@described, fitting, 'UniformOutput', false);
          fits = sprintf('those that fit are %s, or FMIN-FMAX up to %g Hz', strjoin(listed, ', '), nyquist);
        end
        error('vantorel:option', 'vantorel_units: the band %s reaches above the Nyquist frequency of the binned rate (%g Hz): %s', ...
              described(band), nyquist, fits);
      end
      chosen(end + 1) = band;
    end
  end
  [chosen.L] = deal([]);
  [chosen.shortest] = deal([]);
  bands = chosen;
end

% The form as VantorelSignificance picks it ('overlapCorrection' named
% without 'form' is the classic one), and the robust form's bin, seconds.
function [form, binSize] = form_of(o)
  form = 'robust';
  if strcmpi(o.form, 'classic') || (isempty(o.form) && ~isempty(o.overlapcorrection))
    form = 'classic';
  end
  binSize = 0.001;
  if ~isempty(o.binsize)
    binSize = o.binsize;
    if ~(isnumeric(binSize) && isscalar(binSize) && isreal(binSize) && isfinite(binSize) && binSize > 0)
      error('vantorel:option', 'vantorel_units: ''binSize'' must be a positive number of seconds');
    end
    binSize = double(binSize);
  end
end

% The name-value options of VantorelScore that the run's options give.
function options = score_options(o)
  % Only the options given, so that the entries' own rule picks the form
  % ('overlapCorrection' without 'form' the classic one).
  options = {'arrays', o.arrays};
  for named = {'form', 'form'; 'binsize', 'binSize'; 'overlapcorrection', 'overlapCorrection'}'
    if ~isempty(o.(named{1}))
      options = [options, {named{2}, o.(named{1})}];
    end
  end
  if ~isempty(o.threads)
    options = [options, {'threads', o.threads}];
  end
end

% Whether the run scores in the robust form, which forms the interval over
% trials.
function robust = robust_form(o)
  robust = strcmp(o.form, 'robust') || (isempty(o.form) && isempty(o.overlapcorrection));
end

% The name-value options of VantorelSignificance (or VantorelScore without
% the test) that the run's options give.
function options = test_options(o)
  options = score_options(o);
  % The robust form, as on the command line, forms the interval over
  % trials: without a test for every unit, with one (unit_row) for a unit
  % whose p is at or below 0.05.
  if robust_form(o) && isequal(o.surrogates, 0)
    options = [options, {'interval', true}];
  end
  if ~isequal(o.surrogates, 0)
    % Stopped tests are drawn on by the run's q-values (drawn_on), not each
    % at p <= 0.05.
    options = [options, {'surrogates', o.surrogates, 'seed', o.seed, 'sequential', o.sequential, ...
                         'drawOn', false}];
    if ~isempty(o.kind)
      % Not given: the form's own kind (group-shuffle for the robust form).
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
      band = struct('name', r(k).bandName, 'edges', [r(k).fminHz r(k).fmaxHz], 'L', [], 'shortest', []);
      r(k) = unit_row(r(k).unit, r(k).trials, r(k).trialLength, fs, o, full, r(k).label, band, false);
    end
    q = vantorel_q_values([r.pValue]);
    positive = arrayfun(@(v) strcmp(vantorel_verdict(false, true, true, v, 'none'), 'rhythmic'), q);
  end
end

function row = unit_row(unit, trials, L, fs, o, options, label, band, scan)
  if isempty(trials)
    trials = {[]};
  end
  count = sum(cellfun(@numel, trials));
  if scan && L < band.shortest
    % A band of the scan that these trials cannot hold.
    needs = ceil(band.shortest / fs * 1000 - 1e-6) / 1000;
    form = form_of(o);
    s = struct('scored', true, 'score', NaN, 'confidence', NaN, 'frequency', NaN, ...
               'bandEdge', 'none', 'tested', true, 'form', form, 'warnings', {{}}, ...
               'warningIds', {{}}, 'note', '');
    row = struct('unit', unit, 'bandName', band.name, 'fminHz', band.edges(1), 'fmaxHz', band.edges(2), ...
                 'spikeCount', count, 'rateHz', count / (numel(trials) * L / fs), ...
                 'score', NaN, 'confidence', NaN, 'frequencyHz', NaN, ...
                 'frequencyLowHz', NaN, 'frequencyHighHz', NaN, 'scoreLow', NaN, 'scoreHigh', NaN, ...
                 'pValue', NaN, 'z', NaN, 'surrogatesUsed', NaN, 'qValue', NaN, 'label', label, ...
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
    % Every unit q can call rhythmic (its own p at or below the core's
    % alpha), and no other, gets the interval (199 scored resamples); the
    % note is then the score's with it.
    if robust_form(o) && s.scored && strcmp(vantorel_verdict(false, true, true, p, 'none'), 'rhythmic')
      scoring = score_options(o);
      si = VantorelScore(fs, L, trials, o.band(1), o.band(2), scoring{:}, 'interval', true);
      for name = {'frequencyLow', 'frequencyHigh', 'scoreLow', 'scoreHigh', 'intervalTrials', 'intervalNote', 'note'}
        if isfield(si, name{1})
          s.(name{1}) = si.(name{1});
        end
      end
    end
  end
  % The struct's note is the core's, as every front end composes it.
  row = struct('unit', unit, 'bandName', band.name, 'fminHz', band.edges(1), 'fmaxHz', band.edges(2), ...
               'spikeCount', count, 'rateHz', count / (numel(trials) * L / fs), ...
               'score', s.score, 'confidence', s.confidence, 'frequencyHz', s.frequency, ...
               'frequencyLowHz', field_or_nan(s, 'frequencyLow'), ...
               'frequencyHighHz', field_or_nan(s, 'frequencyHigh'), ...
               'scoreLow', field_or_nan(s, 'scoreLow'), 'scoreHigh', field_or_nan(s, 'scoreHigh'), ...
               'pValue', p, 'z', z, 'surrogatesUsed', used, 'qValue', NaN, 'label', label, 'note', s.note, ...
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

% One warning per identifier the units' results raised, with how many units
% raised it and the first one's text; each unit's own text is in its note.
function warn_once_per_id(r)
  ids = {};
  first = {};
  firstUnit = {};
  units = [];
  for u = 1:numel(r)
    if ~isfield(r(u).result, 'warningIds')
      continue;
    end
    mine = unique(r(u).result.warningIds);
    for k = 1:numel(mine)
      at = find(strcmp(ids, mine{k}), 1);
      if isempty(at)
        ids{end + 1} = mine{k};
        first{end + 1} = r(u).result.warnings{find(strcmp(r(u).result.warningIds, mine{k}), 1)};
        firstUnit{end + 1} = r(u).unit;
        units(end + 1) = 0;
        at = numel(ids);
      end
      units(at) = units(at) + 1;
    end
  end
  for k = 1:numel(ids)
    warning(ids{k}, 'vantorel_units: %d of %d units warned (see their notes); unit %d: %s', ...
            units(k), numel(r), firstUnit{k}, first{k});
  end
end

% A MATLAB string ("robust") as the char row the checks read; other values
% as they are.
function value = char_of_string(value)
  if isstring(value)
    value = char(value);
  end
end

% The label of each unit id: 'labels' as an n x 2 cell of {id, text} rows;
% a unit without one has ''.
function labelOf = label_table(labels)
  if isempty(labels)
    labelOf = @(unit) '';
    return;
  end
  if ~(iscell(labels) && size(labels, 2) == 2 && all(cellfun(@(x) isnumeric(x) && isscalar(x), labels(:, 1))) ...
       && all(cellfun(@ischar, labels(:, 2))))
    error('vantorel:option', 'vantorel_units: ''labels'' must be a cell of {unit id, label} rows, such as {3, ''good''; 8, ''mua''}');
  end
  ids = uint64(cell2mat(labels(:, 1)));
  if numel(unique(ids)) < numel(ids)
    error('vantorel:option', 'vantorel_units: ''labels'' gives unit %d more than one label', ids(find(diff(sort(ids)) == 0, 1)));
  end
  texts = labels(:, 2);
  labelOf = @(unit) label_of(ids, texts, unit);
end

function label = label_of(ids, texts, unit)
  label = '';
  at = find(ids == unit, 1);
  if ~isempty(at)
    label = texts{at};
  end
end

% The units a partial file of the same run holds, at their places among
% the chosen ones; a file of another run is refused.
function unitRows = resumed(file, run, chosen, names)
  unitRows = cell(1, numel(chosen) * numel(names));
  if exist(file, 'file') ~= 2
    return;
  end
  saved = load(file);
  if ~isfield(saved, 'run') || ~isfield(saved, 'finished')
    error('vantorel:option', 'vantorel_units: %s is not a partial file of vantorel_units', file);
  end
  if ~isequaln(saved.run, run)
    error('vantorel:option', 'vantorel_units: %s holds units of another run (other data or options); resume with the same call, or start afresh without ''resume''', file);
  end
  for k = 1:numel(saved.finished)
    u = find(chosen == saved.finished(k).unit, 1);
    b = find(strcmp(names, saved.finished(k).bandName), 1);
    unitRows{(u - 1) * numel(names) + b} = saved.finished(k);
  end
end

% Says where the finished units are when the run stops before its end.
function say_where(file, n, nb)
  if exist(file, 'file') ~= 2
    return;
  end
  saved = load(file);
  done = numel(saved.finished);
  if nb > 1 && done < n * nb
    fprintf('vantorel_units: stopped after %d of %d rows (units x bands); they are in %s: run the same call with ''resume'', true to go on.\n', ...
            done, n * nb, file);
  elseif done < n
    fprintf('vantorel_units: stopped after %d of %d units; they are in %s: run the same call with ''resume'', true to go on.\n', ...
            done, n, file);
  end
end

function value = field_or_nan(s, name)
  value = NaN;
  if isfield(s, name)
    value = s.(name);
  end
end
