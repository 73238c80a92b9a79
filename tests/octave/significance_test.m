function significance_test ()
  % VantorelSignificance: its struct, its results against the core
  % library's (the reference tool run with the same seed), reproducibility,
  % what it prints, its refusals and its help text.
  run_groups ('significance_test', {@struct_fields, @matches_core, ...
    @agrees_with_vantorel, @reproducible, @console_lines, @refusals, ...
    @progress_option, @help_text, @sequential_rule, @stopped_test_drawn_on});
end

function s = entry ()
  s = "Entry in VantorelSignificance: the oscillation score against surrogate spike trains ...\n";
end

% fs 1000, trials of 2 s, band 4..100 Hz (M = 1024).
function trials = modulated ()
  trials = poisson_trials (3, 8, 2000, 1000, 30, 40, 0.9);
end

function trials = weakly_modulated ()
  trials = poisson_trials (11, 6, 2000, 1000, 30, 40, 0.15);
end

function r = result_of (varargin)
  [text, r, created] = call_significance (1, varargin{:});
  assert (created, 'no result:\n%s', text);
end

function struct_fields ()
  names = {'score'; 'confidence'; 'frequency'; 'surrogateMean'; 'surrogateSd'; ...
           'z'; 'pValue'; 'surrogateScores'; 'exceedances'; 'unscorable'; ...
           'K'; 'seed'; 'kind'; 'jitter'; 'untestableReason'; 'version'; ...
           'surrogatesUsed'};
  r = result_of (1000, 2000, modulated (), 4, 100, 50, 3);
  assert (isstruct (r) && isscalar (r));
  assert (fieldnames (r), names);
  assert (strcmp (r.version, vantorel_version ()));
  scalars = setdiff (names, {'surrogateScores', 'seed', 'kind', 'jitter', 'untestableReason', 'version'});
  for i = 1:numel (scalars)
    v = r.(scalars{i});
    assert (isa (v, 'double') && isreal (v) && isscalar (v), '%s is not a real double scalar', scalars{i});
  end
  assert (isa (r.surrogateScores, 'double') && isequal (size (r.surrogateScores), [1 50]));
  assert (r.K, 50);
  assert (isa (r.seed, 'uint64') && r.seed == 3);
  assert (r.kind, 'isi-shuffle');
  assert (isempty (r.jitter) && isa (r.jitter, 'double'));
  assert (ischar (r.untestableReason) && isempty (r.untestableReason));
  assert (r.frequency >= 4 && r.frequency <= 100);
  assert (r.pValue, (1 + r.exceedances) / 51);
  % The modulated neuron is significant.
  assert (r.pValue == 1 / 51 && r.z > 3, 'p %g, z %g', r.pValue, r.z);

  r = result_of (1000, 2000, modulated (), 4, 100, 20, uint64 (5), 'jitter', 25);
  assert (r.kind, 'jitter');
  assert (r.jitter, 25);
  assert (isequal (size (r.surrogateScores), [1 20]));
  % The same struct comes back as ans.
  [~, r0, created] = call_significance (0, 1000, 2000, modulated (), 4, 100, 20, 5, 'jitter', 25);
  assert (created && isequal (r0, r));
end

% {label, fs, TrialLength, trials, Fmin, Fmax, K, seed, kind, J}
function cases = core_cases ()
  cases = {
    {'isi-shuffle, modulated', 1000, 2000, modulated(), 4, 100, 100, 1, 'isi-shuffle', []}
    {'isi-shuffle, weakly modulated', 1000, 2000, weakly_modulated(), 4, 100, 120, 9, 'isi-shuffle', []}
    {'jitter', 1000, 2000, weakly_modulated(), 4, 100, 60, 7, 'jitter', 25}
    {'uint64 seed beyond 2^53', 1000, 2000, weakly_modulated(), 4, 100, 40, uint64(2)^60 + 1, 'isi-shuffle', []}
    {'frequency below the band', 1000, 2000, lcg_trials(7, 6, 2000, 40, 3), 100.1, 100.2, 30, 2, 'jitter', 10}
    {'odd rate, band and length', 1000.1, 2000.7, weakly_modulated(), 4.1, 100.7, 50, 4, 'isi-shuffle', []}
  };
end

% The call for a case: the kind is left out for isi-shuffle, its default.
function args = call_args (c)
  args = {c{2:8}};
  if (! isempty (c{10}))
    args = [args, {c{9}, c{10}}];
  end
end

function matches_core ()
  cases = core_cases ();
  spread = false;
  for i = 1:numel (cases)
    c = cases{i};
    label = c{1};
    settings = {'surrogates', c{7}, 'seed', c{8}, 'kind', c{9}};
    if (! isempty (c{10}))
      settings = [settings, {'jitter', c{10}}];
    end
    core = core_results (c{2}, fix (c{3}), c{4}, c{5}, c{6}, settings{:});
    s = core.significance;
    assert (s.status == 0 && s.error == 0, '%s: the core refused the case', label);
    % The core's program runs the fixed test.
    r = result_of (call_args (c){:}, 'sequential', false);
    expected = struct ('score', s.score, 'confidence', s.confidence, ...
                       'frequency', clamped_frequency (s.frequency, c{5}, c{6}), ...
                       'surrogateMean', s.surrogateMean, 'surrogateSd', s.surrogateSd, ...
                       'z', s.z, 'pValue', s.pValue, 'exceedances', s.exceedances, ...
                       'unscorable', s.unscorable, 'surrogateScores', s.surrogateScores);
    names = fieldnames (expected);
    for j = 1:numel (names)
      assert (isequaln (r.(names{j}), expected.(names{j})), ...
              '%s: %s differs from the core library', label, names{j});
    end
    assert (r.K == c{7} && r.seed == c{8} && strcmp (r.kind, c{9}), '%s: settings', label);
    spread = spread || (s.exceedances > 0 && s.exceedances < c{7});
    if (strcmp (label, 'frequency below the band'))
      assert (s.frequency < double (single (100.1)) && r.frequency == double (single (100.1)), ...
              'precondition: the frequency is clamped');
    end
  end
  % At least one case tests a p-value away from both ends.
  assert (spread, 'every case has p at 1/(K+1) or 1');
end

function agrees_with_vantorel ()
  % The score, confidence and (clamped) frequency are Vantorel's own.
  for i = [1 5 6]
    c = core_cases (){i};
    r = result_of (call_args (c){:});
    [~, v, created] = call_vantorel (1, c{2:6});
    assert (created);
    assert (isequal ([r.score, r.confidence, r.frequency], v{1}), '%s: differs from Vantorel', c{1});
  end
end

function reproducible ()
  trials = weakly_modulated ();
  a = result_of (1000, 2000, trials, 4, 100, 40, 12);
  b = result_of (1000, 2000, trials, 4, 100, 40, 12);
  assert (isequal (a, b), 'the same seed gave other results');
  assert (isequal (result_of (1000, 2000, trials, 4, 100, 40, 12, 'isi-shuffle'), a), ...
          'isi-shuffle is not the default kind');
  % The seed's class does not matter, only its value.
  assert (isequal (result_of (1000, 2000, trials, 4, 100, 40, int8 (12)), a));
  assert (isequal (result_of (1000, 2000, trials, 4, 100, single (40), uint64 (12)), a));
  % Another seed draws other surrogates.
  c = result_of (1000, 2000, trials, 4, 100, 40, 13);
  assert (! isequal (c.surrogateScores, a.surrogateScores));
  assert (c.score == a.score);
  % The trials converted as Vantorel converts them: unsorted columns in a
  % column cell give the results of sorted rows in a row.
  shuffled = cellfun (@(t) t(end:-1:1)', trials, 'UniformOutput', false)';
  assert (isequal (result_of (1000, 2000, shuffled, 4, 100, 40, 12), a));
end

function console_lines ()
  trials = modulated ();
  for c = {{30, 2, 'isi-shuffle'}, {25, uint64(2)^60 + 1, 'jitter', 5}}
    args = c{1};
    [text, r, created] = call_significance (1, 1000, 2000, trials, 4, 100, args{:});
    assert (created);
    outcome = sprintf ('Score %.6g, p-value %.6g against %d %s surrogates (seed %d).\n', ...
                       r.score, r.pValue, r.K, r.kind, r.seed);
    assert (text, [entry() outcome]);
  end
  assert (! isempty (strfind (text, '(seed 1152921504606846977)')), 'the seed is printed exactly');
  % Spikes at exact intervals: every shuffled surrogate is the trial itself,
  % so p is NaN (the outcome line prints it as C does, nan) and a line
  % after the outcome says why.
  regular = arrayfun (@(i) 7 * i:25:1999, 0:7, 'UniformOutput', false);
  [text, r, created] = call_significance (1, 1000, 2000, regular, 4, 100, 9, 1);
  assert (created && isnan (r.pValue) && isnan (r.z) && r.exceedances == 9);
  assert (r.untestableReason, ['the surrogates cannot differ from the trials (no trial has two ' ...
                               'different intervals to shuffle, or no spike can move), so the test cannot tell']);
  outcome = sprintf ('Score %.6g, p-value nan against 9 isi-shuffle surrogates (seed 1).\n', r.score);
  assert (text, [entry() outcome 'p-value NaN: ' r.untestableReason ".\n"]);
end

function refusals ()
  good = {1000, 2000, {[100 200 300], [5 45 85]}, 4, 100, 10, 1};
  scalar = ': a real numeric scalar is expected.';
  count = ': a number of surrogates from 1 to 1000000 is expected.';
  seed = ': a whole number from 0 to 2^53 - 1, or any uint64 value, is expected.';
  kinds = ": 'isi-shuffle', 'jitter', 'burst-jitter', 'pattern-jitter' or 'group-shuffle' is expected.";
  usage = 'VantorelSignificance expects 7 to 9 arguments and options: (fs, TrialLength, TrialList, Fmin, Fmax, K, seed[, kind[, J]][, ''progress'', true][, ''sequential'', false]); see help VantorelSignificance.';
  band = 'Surrogate test not computed: The band Fmin = 0 Hz, Fmax = 100 Hz is refused: it needs 0 < Fmin < Fmax <= fs / 2 = 500 Hz.';
  window = 'Surrogate test not computed: The trial length of 1023 sampling units (1.023 s) is shorter than the correlogram window of 1024 sampling units (1.024 s) that Fmin = 4 Hz needs at 1000 Hz: use trials of at least 1024 sampling units, or raise Fmin to at least 5.86 Hz.';
  % {arguments, outputs asked for, expected line}
  cases = {
    good(1:6),                                  1, usage
    [good, {'jitter', 5, 6}],                   1, usage
    {},                                         0, usage
    good,                                       2, 'VantorelSignificance returns one result, a struct; ask for one.'
    % The first five arguments: Vantorel's refusals and messages.
    [{'a'}, good(2:end)],                       1, ['Argument 1 (Sampling frequency) is not numeric' scalar]
    [good(1:2), {[1 2]}, good(4:end)],          1, 'Argument 3 (TrialList) is not a cell array: a cell array of vectors of time stamps is expected.'
    [good(1:2), {{[1 NaN]}}, good(4:end)],      1, 'Argument 3 (TrialList), trial 1: time stamp 2 is NaN or infinite.'
    [good(1:2), {{}}, good(4:end)],             1, 'The trial list is empty (no spikes found)!'
    [good(1:4), {100i}, good(6:end)],           1, ['Argument 5 (Fmax) is complex' scalar]
    % K, seed, kind, J.
    [good(1:5), {'10', 1}],                     1, ['Argument 6 (K) is not numeric' scalar]
    [good(1:5), {[10 20], 1}],                  1, ['Argument 6 (K) has more than one element' scalar]
    [good(1:5), {10.5, 1}],                     1, ['Argument 6 (K) is not a whole number' count]
    [good(1:5), {0, 1}],                        1, ['Argument 6 (K) is outside 1 to 1000000' count]
    [good(1:5), {1e6 + 1, 1}],                  1, ['Argument 6 (K) is outside 1 to 1000000' count]
    [good(1:5), {10, []}],                      1, ['Argument 7 (seed) is empty' scalar]
    [good(1:5), {10, -1}],                      1, ['Argument 7 (seed) is negative' seed]
    [good(1:5), {10, int64(-1)}],               1, ['Argument 7 (seed) is negative' seed]
    [good(1:5), {10, NaN}],                     1, ['Argument 7 (seed) is not a whole number' seed]
    [good(1:5), {10, 2^53}],                    1, 'Argument 7 (seed) is above 2^53 - 1, where a double no longer holds every whole number: give it as uint64.'
    [good, {1}],                                1, ['Argument 8 (kind) is not text' kinds]
    [good, {['ji'; 'tt']}],                     1, ['Argument 8 (kind) is not text' kinds]
    [good, {'shuffle'}],                        1, ['Argument 8 (kind) is not a surrogate kind' kinds]
    [good, {''}],                               1, ['Argument 8 (kind) is not a surrogate kind' kinds]
    [good, {'jitter'}],                         1, 'Argument 9 (J) is missing: the jitter kind needs J, the largest shift of a spike in sampling units.'
    [good, {'isi-shuffle', 5}],                 1, 'Argument 9 (J) is given, but the isi-shuffle kind takes no J.'
    [good, {'jitter', 0}],                      1, 'Argument 9 (J) is outside 1 to 2147483647: a whole number of sampling units from 1 to 2147483647 is expected.'
    [good, {'jitter', 2.5}],                    1, 'Argument 9 (J) is not a whole number: a whole number of sampling units from 1 to 2147483647 is expected.'
    % The progress option, after the positional arguments.
    [good, {'progress', 2}],                    1, 'Argument 9 (the value of ''progress'') is not true or false.'
    [good, {'jitter', 5, 'progress'}],          1, 'Argument 10 (''progress'') has no value after it: true or false is expected.'
    [good, {'progress', true, 'other', 1}],     1, 'Argument 10 (''other'') is not an option of VantorelSignificance; its options are ''progress'', ''sequential''.'
    [good, {'progress', true, 3}],              1, 'Argument 10 is not an option name: VantorelSignificance takes name-value pairs after its first arguments.'
    % Before the seed it is taken as the seed.
    [good(1:6), {'progress', true}],            1, ['Argument 7 (seed) is not numeric' scalar]
    [good(1:5), {0, 1, 'progress', 2}],         1, ['Argument 6 (K) is outside 1 to 1000000' count]
    % What the core refuses.
    [good(1:3), {0}, good(5:end)],              1, band
    [good(1:1), {1023}, good(3:end)],           1, window
    [{0}, good(2:end)],                         1, 'Argument 1 (Sampling frequency) is not a positive finite number: the sampling frequency of the time stamps in Hz is expected.'
    [good(1:2), {{[], []}}, good(4:end)],       1, 'Surrogate test not computed: the averaged autocorrelogram could not be scored (no spikes, or nothing beside the central peak): there is no score to test.'
  };
  % Each raised as error(id, ...): the call's form, its first five
  % arguments, K to J, the progress option, the core's refusals, and the
  % trials it cannot test.
  ids = [repmat({'vantorel:usage'}, 1, 4), repmat({'vantorel:argument'}, 1, 3), {'vantorel:notTested'}, ...
         {'vantorel:argument'}, repmat({'vantorel:surrogates'}, 1, 18), repmat({'vantorel:option'}, 1, 4), ...
         repmat({'vantorel:surrogates'}, 1, 2), {'vantorel:band', 'vantorel:trialLength', 'vantorel:argument', ...
         'vantorel:notTested'}];
  assert (numel (ids) == rows (cases));
  for i = 1:rows (cases)
    [id, message] = raised (cases{i, 2}, cases{i, 1});
    assert (strcmp (message, ['VantorelSignificance: ' cases{i, 3}]), 'case %d: %s', i, message);
    assert (strcmp (id, ids{i}), 'case %d: identifier %s, expected %s', i, id, ids{i});
  end
  % The first argument at fault is the one reported.
  [~, message] = raised (1, [good(1:2), {{[1 NaN]}}, good(4:5), {0, 'x'}]);
  assert (message, 'VantorelSignificance: Argument 3 (TrialList), trial 1: time stamp 2 is NaN or infinite.');
  % An option of the name-value form met where the kind stands is named.
  [id, message] = raised (1, [good, {'form', 'robust'}]);
  assert (strcmp (id, 'vantorel:usage') && ! isempty (strfind (message, ...
          'Argument 8 (''form'') is an option of the name-value form')), message);
end

% The identifier and message of the error a positional call raises, asked
% for nout results.
function [id, message] = raised (nout, args)
  id = '';
  message = '';
  try
    switch (nout)
      case 0
        evalc ('VantorelSignificance (args{:});');
      case 1
        evalc ('r = VantorelSignificance (args{:});');
      otherwise
        evalc ('[r, s] = VantorelSignificance (args{:});');
    end
  catch err
    id = err.identifier;
    message = err.message;
  end
end

function progress_option ()
  % The option changes nothing of the result; a call shorter than a second
  % shows no progress line.
  args = {1000, 2000, modulated(), 4, 100, 30, 2};
  [text, plain] = call_significance (1, args{:});
  forms = {{'progress', true}, {'PROGRESS', 1}, {'progress', false}, {'Progress', true, 'progress', false}};
  for i = 1:numel (forms)
    [t, r, created] = call_significance (1, args{:}, forms{i}{:});
    assert (created && isequaln (r, plain), 'form %d changed the result', i);
    assert (strcmp (t, text), 'form %d printed:\n%s', i, t);
  end
  [~, r] = call_significance (1, args{:}, 'jitter', 20);
  [~, r2, created] = call_significance (1, args{:}, 'jitter', 20, 'progress', true);
  assert (created && isequaln (r2, r), 'the option after J changed the result');
end

function help_text ()
  text = evalc ('help VantorelSignificance');
  expected = {'VANTORELSIGNIFICANCE  Oscillation score tested against surrogate spike trains.', ...
              'VantorelSignificance(fs, TrialLength, TrialList, Fmin, Fmax, K, seed)', ...
              'pValue           (1 + exceedances) / (K + 1) when all K were drawn;', ...
              'surrogateScores  1 x surrogatesUsed', '''sequential'' true (the default)', 'Example'};
  for i = 1:numel (expected)
    assert (! isempty (strfind (text, expected{i})), 'help lacks "%s":\n%s', expected{i}, text);
  end
  assert (exist ('VantorelSignificance') == 3, 'VantorelSignificance is not the MEX module');
end

function sequential_rule ()
  % Without rhythm, the test stops once 10 surrogates have scored at least
  % as high: p = 10 / surrogatesUsed, and its scores are the first of the
  % fixed test's. 'sequential', false draws all K.
  trials = weakly_modulated ();
  [text, r, created] = call_significance (1, 1000, 2000, trials, 4, 100, 300, 4);
  assert (created);
  fixed = result_of (1000, 2000, trials, 4, 100, 300, 4, 'sequential', false);
  assert (fixed.surrogatesUsed == 300 && numel (fixed.surrogateScores) == 300);
  high = find (fixed.surrogateScores >= fixed.score);
  assert (numel (high) > 10, 'precondition: more than 10 as high');
  assert (r.surrogatesUsed, high(10));
  assert (r.exceedances == 10 && r.pValue == 10 / high(10));
  assert (r.surrogateScores, fixed.surrogateScores(1:high(10)));
  outcome = sprintf (['Score %.6g, p-value %.6g against %d of up to 300 isi-shuffle surrogates ' ...
                      '(seed 4): stopped once 10 scored at least as high.\n'], ...
                     r.score, r.pValue, r.surrogatesUsed);
  assert (text, [entry() outcome]);
  % The modulated neuron: none as high, all K drawn, the fixed test's p.
  m = result_of (1000, 2000, modulated (), 4, 100, 50, 3);
  assert (m.surrogatesUsed == 50 && m.pValue == 1 / 51);
end

function stopped_test_drawn_on ()
  % The rule alone stops this unit at l = 768, p = 10 / 768: a test on its
  % own whose p is at or below 0.05 is drawn on to K and is the fixed test,
  % in both forms and on any thread count; 'drawOn', false leaves it
  % stopped, and a unit without rhythm stops early all the same.
  trials = poisson_trials (8, 8, 2000, 1000, 30, 40, 0.4);
  fixed = result_of (1000, 2000, trials, 4, 100, 1000, 1, 'sequential', false);
  high = find (fixed.surrogateScores >= fixed.score);
  assert (numel (high) >= 10 && high(10) < 1000 && 10 / high(10) > 0.01 && 10 / high(10) <= 0.05, ...
          'precondition: stopped at p in (0.01, 0.05]');
  stopped = VantorelSignificance (1000, 2000, trials, 4, 100, 'drawOn', false, 'form', 'classic');
  assert ([stopped.surrogatesUsed, stopped.pValue], [high(10), 10 / high(10)]);
  [text, positional] = call_significance (1, 1000, 2000, trials, 4, 100, 1000, 1);
  assert (isempty (strfind (text, 'stopped once')), text);
  drawn = {positional};
  for threads = [1 8]
    drawn{end + 1} = VantorelSignificance (1000, 2000, trials, 4, 100, 'threads', threads, 'form', 'classic');
  end
  for i = 1:numel (drawn)
    r = drawn{i};
    assert (r.surrogatesUsed == 1000, 'call %d: %d surrogates', i, r.surrogatesUsed);
    assert (isequaln ([r.pValue, r.z, r.surrogateScores], [fixed.pValue, fixed.z, fixed.surrogateScores]), ...
            'call %d: not the fixed test', i);
  end
  null = poisson_trials (5, 8, 2000, 1000, 30, 40, 0);
  r = VantorelSignificance (1000, 2000, null, 4, 100, 'form', 'classic');
  p = result_of (1000, 2000, null, 4, 100, 1000, 1);
  assert (r.surrogatesUsed < 200 && r.pValue == 10 / r.surrogatesUsed);
  assert ([p.surrogatesUsed, p.pValue], [r.surrogatesUsed, r.pValue]);
end
