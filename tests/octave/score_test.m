function score_test ()
  % VantorelScore: one struct, never a line; its numbers are Vantorel's and
  % the core library's to the bit; its diagnostics, warnings and reasons.
  run_groups ('score_test', {@struct_fields, @matches_vantorel_and_core, ...
    @diagnostics, @warnings_as_vantorel_prints_them, @unscored_average, ...
    @refusals, @arrays_option, @threads_option, @overlap_correction, @robust_form, ...
    @help_text});
end

function r = score_of (varargin)
  % Its warnings are raised as warnings: off here, checked on their own.
  state = warning ('off', 'all');
  restore = onCleanup (@() warning (state));
  [text, results, created] = call_entry (@VantorelScore, 1, varargin{:});
  assert (created, 'VantorelScore returned nothing');
  assert (isempty (text), 'VantorelScore printed:\n%s', text);
  r = results{1};
end

% The classic form, pinned where the struct is compared with Vantorel and
% the core library: the robust form is the default.
function r = classic_of (varargin)
  r = score_of (varargin{:}, 'form', 'classic');
end

function names = field_names ()
  names = {'score'; 'confidence'; 'frequency'; 'spectrum'; 'averaged'; ...
           'flattened'; 'frequencies'; 'lags'; 'peakBounds'; ...
           'flattenedFraction'; 'trialScores'; 'warnings'; 'warningIds'; 'scored'; 'reason'; ...
           'form'; 'binSize'; 'rate'; 'bandBins'; 'bandPeakBin'; 'bandPeakIsLocal'; ...
           'spectrumPeakFrequency'; 'spectrumPeakMagnitude'; 'peakBoundsSeconds'; ...
           'bandEdge'; 'bandEdgeFrequency'; 'stampsPastEnd'; 'note'; 'halfWidth'; 'bandHalfWidth'; ...
           'qualifyingTrials'; 'emptyTrials'; 'unscorableTrials'; 'spikeCount'; ...
           'overlapCorrected'; 'peakRemainsRatio'; 'scoreLow'; 'scoreHigh'; ...
           'frequencyLow'; 'frequencyHigh'; 'intervalTrials'; 'intervalNote'; 'version'};
end

function struct_fields ()
  r = score_of (1000, 2000, lcg_trials (7, 6, 2000, 40, 3), 4, 100);
  assert (isstruct (r) && isscalar (r));
  assert (fieldnames (r), field_names ());
  for f = {'score', 'confidence', 'frequency', 'flattenedFraction'}
    assert (isa (r.(f{1}), 'double') && isscalar (r.(f{1})) && isreal (r.(f{1})), f{1});
  end
  assert (islogical (r.scored) && isscalar (r.scored) && r.scored);
  assert (ischar (r.reason) && isempty (r.reason));
  assert (iscell (r.warnings) && isempty (r.warnings));
  % The struct says which version made it, the version vantorel_version gives.
  assert (strcmp (r.version, vantorel_version ()));
  % Asked for no result, the struct goes to ans; an unscored one too.
  state = warning ('off', 'vantorel:fewSpikes');
  [text, res, created] = call_entry (@VantorelScore, 0, 1000, 2000, {[], []}, 4, 100);
  warning (state);
  assert (created && isempty (text) && ! res{1}.scored);
end

% {label, fs, TrialLength, trials, Fmin, Fmax}: scored, unscored, empty
% trials, odd rates and unsorted trials.
function cases = score_cases ()
  cases = {
    {'rhythm at 25 Hz', 1000, 2000, lcg_trials(7, 6, 2000, 40, 3), 4, 100}
    {'M = 256 band', 1000, 600, lcg_trials(11, 4, 600, 25, 2), 12, 200}
    {'one trial', 1000, 2000, lcg_trials(7, 1, 2000, 40, 3), 4, 100}
    {'jittered, odd rate', 1000.1, 3000.7, lcg_trials(5, 5, 3000, 37, 18), 4.1, 100.7}
    {'average not scored', 1000, 2000, {[10 50 90]}, 4, 100}
    {'no spikes at all', 1000, 2000, {[], []}, 4, 100}
    {'a trial without spikes', 1000, 2000, [lcg_trials(3, 3, 2000, 33, 4), {[]}], 4, 100}
  };
end

function matches_vantorel_and_core ()
  cases = score_cases ();
  for i = 1:numel (cases)
    [label, fs, len, trials, fmin, fmax] = cases{i}{:};
    r = classic_of (fs, len, trials, fmin, fmax);
    [text, v, created] = call_vantorel (4, fs, len, trials, fmin, fmax);
    assert (created, '%s: Vantorel created nothing:\n%s', label, text);
    % Vantorel reads Fmin where the average was not scored; VantorelScore NaN.
    if (r.scored)
      assert (isequal (r.frequency, v{1}(3)), '%s: frequency differs from Vantorel', label);
    else
      assert (isnan (r.frequency) && v{1}(3) == fmin, '%s: unscored frequency', label);
    end
    got = {[r.score, r.confidence], r.spectrum, r.averaged, r.flattened};
    v{1} = v{1}(1:2);
    for k = 1:4
      assert (isequaln (got{k}, v{k}), '%s: result %d differs from Vantorel', label, k);
    end
    sorted = cellfun (@(t) sort (double (t(:)')), trials, 'UniformOutput', false);
    core = core_results (fs, fix (len), sorted, fmin, fmax);
    assert (isequal (r.score, core.score) && isequal (r.confidence, core.confidence), ...
            '%s: scores differ from the core library', label);
    if (r.scored)
      assert (r.frequency == clamped_frequency (core.frequency, fmin, fmax), '%s: frequency', label);
    end
    assert (isequal (r.averaged, core.averaged), '%s: averaged differs from the core', label);
    assert (r.scored == (core.score > -1), '%s: scored', label);
    % The axes, from the rate the estimator works at (single precision).
    m = core.M;
    rate = double (single (fs));
    assert (isequal (r.frequencies, (0:m - 1) * rate / (2 * m)), '%s: frequencies', label);
    assert (isequal (r.lags, ((0:2 * m) - m) / rate), '%s: lags', label);
    assert (numel (r.trialScores) == numel (trials), '%s: trial scores', label);
  end
end

function diagnostics ()
  trials = lcg_trials (7, 6, 2000, 40, 3);
  r = classic_of (1000, 2000, trials, 4, 100);
  b = r.peakBounds;
  assert (isequal (size (b), [1 2]) && b(1) <= 1025 && b(2) >= 1025, 'bounds [%d %d]', b);
  % The flattened stretch is one plateau, and the fraction is its share.
  assert (all (r.flattened(b(1):b(2)) == r.flattened(b(1))));
  assert (r.flattenedFraction, (b(2) - b(1) + 1) / numel (r.averaged));
  assert (r.lags(1025) == 0);
  % Each trial's score is the core's score of that trial alone, up to the
  % float rounding of the average's division by the trial's seconds (the
  % score is a ratio of magnitudes, so it does not change otherwise).
  for k = 1:numel (trials)
    alone = core_results (1000, 2000, {sort(trials{k})}, 4, 100);
    assert (abs (r.trialScores(k) - alone.score) <= 1e-4 * alone.score, ...
            'trial %d: %g, alone %g', k, r.trialScores(k), alone.score);
  end
  % A trial without spikes is not scored: -1.
  r = classic_of (1000, 2000, [trials(1:2), {[]}], 4, 100);
  assert (r.trialScores(3), -1);
  assert (all (r.trialScores(1:2) > 0));
  % An average that cannot be scored has no bounds.
  r = score_of (1000, 2000, {[], []}, 4, 100);
  assert (isempty (r.peakBounds) && r.flattenedFraction == 0);
end

% Vantorel's "Warning: " lines, without the prefix.
function w = printed_warnings (varargin)
  text = call_vantorel (1, varargin{:});
  lines = strsplit (text, "\n");
  lines = lines(strncmp (lines, 'Warning: ', 9));
  w = cellfun (@(s) s(10:end), lines, 'UniformOutput', false);
end

function warnings_as_vantorel_prints_them ()
  rhythmic = lcg_trials (7, 6, 2000, 40, 3);
  seconds = cellfun (@(t) t / 1000 + 0.0005, rhythmic, 'UniformOutput', false);
  % A 42 Hz neuron over 600 trials of 3 s at 1 kHz: the average's
  % triangular envelope makes the peak's removal run to the window's edges.
  rand ('state', 3);
  p = 20 / 1000 * (1 + 0.8 * sin (2 * pi * 42 * (0:2999) / 1000));
  gamma = arrayfun (@(k) find (rand (1, 3000) < p) - 1, 1:600, 'UniformOutput', false);
  % {label, arguments, number of warnings}
  cases = {
    {'none', {1000, 2000, rhythmic, 4, 100}, 0}
    {'few spikes', {1000, 2000, {[10 200 400 700 900 1200]}, 4, 100}, 1}
    % ... and its envelope's power below 4 Hz makes the band's lowest bin a
    % band edge.
    {'peak removal covers the window', {1000, 3000, gamma, 4, 100}, 2}
  };
  for i = 1:numel (cases)
    [label, args, count] = cases{i}{:};
    r = classic_of (args{:});
    expected = printed_warnings (args{:});
    assert (isequal (r.warnings, expected), '%s: warnings differ from Vantorel''s', label);
    assert (all (cellfun (@ischar, r.warnings)) && (isempty (r.warnings) || rows (r.warnings) == 1));
    assert (numel (r.warnings) == count, '%s: %d warnings', label, numel (r.warnings));
    assert (iscellstr (r.warningIds) && numel (r.warningIds) == count, '%s: identifiers', label);
  end
  r = classic_of (cases{3}{2}{:});
  assert (r.flattenedFraction > 0.8 && ! isempty (strfind (r.warnings{1}, 'central peak''s removal')));
  assert (! isempty (strfind (r.warnings{2}, 'below the band')));
  assert (isequal (r.warningIds, {'vantorel:envelopeFlattened', 'vantorel:bandEdge'}));
  % Each warning is raised with its identifier: printed, seen in lastwarn,
  % silenced by its identifier (and then still kept in the struct).
  few = cases{2}{2};
  lastwarn ('');
  text = evalc ('w = VantorelScore (few{:});');
  [message, id] = lastwarn ();
  assert (strcmp (id, 'vantorel:fewSpikes') && strcmp (message, ['VantorelScore: ' w.warnings{1}]), ...
          'lastwarn: %s (%s)', message, id);
  assert (! isempty (strfind (text, ['warning: VantorelScore: ' w.warnings{1}])), text);
  state = warning ('off', 'vantorel:fewSpikes');
  restore = onCleanup (@() warning (state));
  lastwarn ('');
  text = evalc ('w = VantorelScore (few{:});');
  assert (isempty (text) && isempty (lastwarn ()) && isequal (w.warningIds, {'vantorel:fewSpikes'}), text);
  % Vantorel warns of time stamps in seconds; VantorelScore refuses them,
  % with the remedy.
  assert (any (! cellfun (@isempty, strfind (printed_warnings (1000, 2000, seconds, 4, 100), ...
                                             'look like seconds'))));
  [id, message] = call_error (@VantorelScore, 1000, 2000, seconds, 4, 100);
  assert (strcmp (id, 'vantorel:stampsInSeconds') && ! isempty (strfind (message, 'multiply them by fs')), message);
end

function unscored_average ()
  r = score_of (1000, 2000, {[10 50 90]}, 4, 100);
  assert (! r.scored && r.score == -1 && isnan (r.frequency));
  assert (ischar (r.reason) && ! isempty (r.reason));
  r2 = score_of (1000, 2000, {[], []}, 4, 100);
  assert (! r2.scored && ! isempty (r2.reason) && ! strcmp (r2.reason, r.reason), ...
          'the two causes give the same reason: %s', r.reason);
end

% The struct of a refusal: no numbers, the reason.
function check_refused (label, r, reason)
  assert (! r.scored, '%s: scored', label);
  assert (strcmp (r.reason, reason), '%s: reason\n%s\nexpected\n%s', label, r.reason, reason);
  assert (isnan (r.score) && isnan (r.confidence) && isnan (r.frequency) && isnan (r.flattenedFraction));
  for f = {'spectrum', 'averaged', 'flattened', 'frequencies', 'lags', 'peakBounds', 'trialScores'}
    assert (isempty (r.(f{1})), '%s: %s not empty', label, f{1});
  end
  assert (iscell (r.warnings) && isempty (r.warnings));
end

% A mistake in the call: error(id, ...) with the reason, no struct.
function check_raised (label, id, reason, varargin)
  [got, message] = call_error (@VantorelScore, varargin{:});
  assert (strcmp (got, id), '%s: identifier %s, expected %s', label, got, id);
  assert (strcmp (message, ['VantorelScore: ' reason]), '%s: message\n%s\nexpected\n%s', ...
          label, message, reason);
end

function refusals ()
  good = {1000, 2000, {[100 200 300], [5 45 85]}, 4, 100};
  % Refused as Vantorel refuses them: the reason is Vantorel's last line,
  % raised as an error with its identifier.
  vantorel_cases = {
    [{'a'}, good(2:end)], 'vantorel:argument'
    [{0}, good(2:end)], 'vantorel:argument'
    [good(1), {NaN}, good(3:end)], 'vantorel:argument'
    [good(1:2), {[1 2]}, good(4:5)], 'vantorel:argument'
    [good(1:2), {{[1 NaN]}}, good(4:5)], 'vantorel:argument'
    [good(1:2), {{[1 2^40]}}, good(4:5)], 'vantorel:argument'
    [good(1:4), {100i}], 'vantorel:argument'
    [good(1:3), {0}, good(5)], 'vantorel:band'
    [good(1:4), {501}], 'vantorel:band'
    [good(1), {1023}, good(3:5)], 'vantorel:trialLength'
  };
  for i = 1:rows (vantorel_cases)
    args = vantorel_cases{i, 1};
    [text, ~, created] = call_vantorel (1, args{:});
    assert (! created, 'case %d: Vantorel made a result', i);
    lines = strsplit (strtrim (text), "\n");
    % The classic form, whose refusals are Vantorel's own words.
    check_raised (sprintf ('case %d', i), vantorel_cases{i, 2}, lines{end}, args{:}, 'form', 'classic');
  end
  % No trials at all is data, not a mistake: the struct says why.
  [text] = call_vantorel (1, good{1:2}, {}, good{4:5});
  lines = strsplit (strtrim (text), "\n");
  check_refused ('no trials', score_of (good{1:2}, {}, good{4:5}), lines{end});
  % The call's own refusals.
  usage = 'VantorelScore expects at least 5 arguments: (fs, TrialLength, TrialList, Fmin, Fmax, name, value, ...); see help VantorelScore.';
  own = {
    {}, usage
    good(1:4), usage
    [good, {'colour', true}], 'Argument 6 (''colour'') is not an option of VantorelScore; its options are ''arrays'', ''overlapCorrection'', ''interval'', ''form'', ''binSize'', ''threads''.'
    [good, {7, true}], 'Argument 6 is not an option name: VantorelScore takes name-value pairs after its first arguments.'
    [good, {'arrays'}], 'Argument 6 (''arrays'') has no value after it: true or false is expected.'
    [good, {'arrays', 2}], 'Argument 7 (the value of ''arrays'') is not true or false.'
    [good, {'arrays', 'no'}], 'Argument 7 (the value of ''arrays'') is not true or false.'
    [good, {'arrays', [true false]}], 'Argument 7 (the value of ''arrays'') is not true or false.'
    [good, {'arrays', true, 'x', 1}], 'Argument 8 (''x'') is not an option of VantorelScore; its options are ''arrays'', ''overlapCorrection'', ''interval'', ''form'', ''binSize'', ''threads''.'
    [good, {'threads', 0}], 'Argument 7 (the value of ''threads'') is not a whole number from 1 to 1024: the number of worker threads is expected.'
    [good, {'threads', 4, 'arrays', true, 'Threads', 1025}], 'Argument 11 (the value of ''threads'') is not a whole number from 1 to 1024: the number of worker threads is expected.'
    [good, {'threads', 2.5}], 'Argument 7 (the value of ''threads'') is not a whole number from 1 to 1024: the number of worker threads is expected.'
    [good, {'threads', 'all'}], 'Argument 7 (the value of ''threads'') is not a real number.'
    [good, {'form', 'classic', 'binSize', 0.002}], 'Argument 8 (''binSize'') goes with ''form'', ''robust'': the classic form scores the stamps at their own rate.'
    [good, {'overlapCorrection', true, 'binSize', 0.002}], 'Argument 8 (''binSize'') goes with ''form'', ''robust'': the classic form scores the stamps at their own rate.'
  };
  for i = 1:rows (own)
    id = 'vantorel:option';
    if (i <= 2)
      id = 'vantorel:usage';
    end
    check_raised (sprintf ('own case %d', i), id, own{i, 2}, own{i, 1}{:});
  end
  % A bad option is reported before the arguments are looked at.
  check_raised ('option first', 'vantorel:option', own{6, 2}, 'a', good{2:end}, 'arrays', 2);
  % try/catch and lasterror carry the cause.
  lasterror ('reset');
  try
    VantorelScore (good{1:4}, 501);
  catch
  end
  last = lasterror ();
  assert (strcmp (last.identifier, 'vantorel:band') && ! isempty (strfind (last.message, 'fs / 2 = 500 Hz')));
end

function threads_option ()
  % The trials' scoring on 1, 3 or every allowed core: the same struct.
  args = {1000, 2000, lcg_trials(7, 12, 2000, 40, 3), 4, 100};
  one = score_of (args{:}, 'threads', 1);
  assert (one.scored);
  for form = {{'threads', 3}, {'THREADS', 1024}, {}}
    r = score_of (args{:}, form{1}{:});
    assert (isequaln (r, one), 'threads %s changed the result', disp (form{1}));
  end
  % More threads than the cores: the call says so once, with its id, and
  % can be silenced by it.
  cores = nproc ();
  state = warning ();
  restore = onCleanup (@() warning (state));
  warning ('on', 'all');
  for entry = {@VantorelScore, @VantorelSignificance}
    extra = {};
    if isequal (entry{1}, @VantorelSignificance)
      extra = {'surrogates', 9};
    end
    lastwarn ('', '');
    evalc ('entry{1} (args{:}, extra{:}, ''threads'', cores + 3);');
    [message, id] = lastwarn ();
    assert (strcmp (id, 'vantorel:fewerThreads'), 'id %s: %s', id, message);
    assert (! isempty (strfind (message, sprintf ('instead of %d', cores + 3))), message);
    lastwarn ('', '');
    evalc ('entry{1} (args{:}, extra{:}, ''threads'', 1);');
    [message, id] = lastwarn ();
    assert (! strcmp (id, 'vantorel:fewerThreads'), message);
    warning ('off', 'vantorel:fewerThreads');
    lastwarn ('', '');
    text = evalc ('entry{1} (args{:}, extra{:}, ''threads'', cores + 3);');
    assert (isempty (strfind (text, 'instead of')), text);
    warning ('on', 'vantorel:fewerThreads');
  end
end

function arrays_option ()
  args = {1000, 2000, lcg_trials(7, 6, 2000, 40, 3), 4, 100};
  full = score_of (args{:});
  arrays = {'spectrum', 'averaged', 'flattened', 'frequencies', 'lags'};
  lean = score_of (args{:}, 'arrays', false);
  for f = field_names ()'
    if (any (strcmp (f{1}, arrays)))
      assert (isempty (lean.(f{1})), '%s kept', f{1});
    else
      assert (isequaln (lean.(f{1}), full.(f{1})), '%s changed', f{1});
    end
  end
  % Names in any case, logical or numeric values, the last pair wins.
  same = {{'arrays', true}, {'ARRAYS', 1}, {'Arrays', false, 'arrays', true}};
  for i = 1:numel (same)
    assert (isequaln (score_of (args{:}, same{i}{:}), full), 'form %d', i);
  end
  assert (isequaln (score_of (args{:}, 'arrays', 0), lean));
  assert (isequaln (score_of (args{:}, 'arrays', true, 'ARRAYS', false), lean));
end

function overlap_correction ()
  % The corrected score is the core's with the correction, to the bit, and
  % differs from the plain one; the default is the plain one. Named
  % without 'form', 'overlapCorrection' picks the classic form, its own.
  args = {1000, 1100, lcg_trials(7, 6, 1100, 40, 3), 4, 100};
  plain = classic_of (args{:});
  corrected = score_of (args{:}, 'overlapCorrection', true);
  assert (isequaln (score_of (args{:}, 'overlapCorrection', false), plain));
  core = core_results (1000, 1100, cellfun (@sort, args{3}, 'UniformOutput', false), 4, 100, ...
                       'correction', 'overlap');
  assert (isequal (corrected.averaged, core.averaged));
  assert (corrected.score == core.score && strcmp (corrected.form, 'classic'));
  assert (! isequal (corrected.averaged, plain.averaged));
  m = (numel (plain.averaged) - 1) / 2;
  assert (corrected.averaged(m + 1) == plain.averaged(m + 1), 'lag 0 keeps its value');
end

function robust_form ()
  % The same spikes at 1 and 30 kHz, each 30 kHz stamp inside its 1 ms bin:
  % the robust form gives the same struct at both rates, at 1000 Hz.
  slow = lcg_trials (7, 6, 3000, 40, 3);
  fast = cellfun (@(t) 30 * t + mod (7 * t, 30), slow, 'UniformOutput', false);
  a = score_of (1000, 3000, slow, 4, 100, 'form', 'robust');
  b = score_of (30000, 90000, fast, 4, 100, 'Form', 'robust', 'binSize', 0.001);
  assert (a.scored && strcmp (a.form, 'robust') && a.binSize == 0.001 && a.rate == 1000);
  assert (isequaln (a, b), 'the robust form differs between 1 and 30 kHz');
  m = (numel (b.averaged) - 1) / 2;
  assert (isequal (b.lags, ((0:2 * m) - m) / 1000) && isequal (b.frequencies, (0:m - 1) * 1000 / (2 * m)));
  % The diagnostics read the same arrays.
  assert (isequal (b.peakBoundsSeconds, b.lags(b.peakBounds)));
  assert (b.frequency == b.frequencies(b.bandPeakBin));
  assert (b.bandBins(1) <= b.bandPeakBin && b.bandPeakBin <= b.bandBins(2));
  [~, k] = max (b.spectrum(2:end));
  assert (b.spectrumPeakFrequency == b.frequencies(k + 1) && b.spectrumPeakMagnitude == b.spectrum(k + 1));
  assert (ischar (b.bandEdge) && any (strcmp (b.bandEdge, {'none', 'lower', 'upper'})));
  assert (strcmp (b.bandEdge, 'none') == isnan (b.bandEdgeFrequency));
  % The robust form is the default; the classic one works at the stamps'
  % rate.
  assert (isequaln (score_of (30000, 90000, fast, 4, 100), b));
  c = score_of (30000, 90000, fast, 4, 100, 'form', 'classic');
  assert (strcmp (c.form, 'classic') && isempty (c.binSize) && c.rate == 30000);
  % Refusals say what fits.
  check_raised ('bin too wide', 'vantorel:binSize', ['The bin width of 0.01 s is too wide for Fmax = 100 Hz: its rate of ' ...
                 '100 Hz resolves up to 50 Hz; use a bin of at most 1/(2 Fmax) = 0.005 s.'], ...
                30000, 90000, fast, 4, 100, 'form', 'robust', 'binSize', 0.01);
  check_raised ('bin too narrow', 'vantorel:binSize', ['The bin width of 0.0005 s is narrower than the time stamps'' own ' ...
                 'resolution at 1000 Hz: use a bin of at least 1/fs = 0.001 s.'], ...
                1000, 3000, slow, 4, 100, 'form', 'robust', 'binSize', 0.0005);
  check_raised ('unknown form', 'vantorel:option', 'Argument 7 (the value of ''form'') is not ''classic'' or ''robust''.', ...
                1000, 3000, slow, 4, 100, 'form', 'fast');
  check_raised ('bin in text', 'vantorel:option', 'Argument 7 (the value of ''binSize'') is not a real number.', ...
                1000, 3000, slow, 4, 100, 'binSize', '1ms');
end

function help_text ()
  text = evalc ('help VantorelScore');
  expected = {'VANTORELSCORE  Oscillation score of a neuron''s spike trains, quietly, as one struct.', ...
              'r = VantorelScore(fs, TrialLength, TrialList, Fmin, Fmax)', ...
              '''arrays''', 'peakBounds', 'Example'};
  for i = 1:numel (expected)
    assert (! isempty (strfind (text, expected{i})), 'help lacks "%s":\n%s', expected{i}, text);
  end
  assert (exist ('VantorelScore') == 3, 'VantorelScore is not the MEX module');
end
