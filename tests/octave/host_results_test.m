function host_results_test ()
  % The four results: equal to the core library's, their sizes, the
  % frequency clamp, zeros for missing arrays, and the argument forms that
  % must not change them.
  run_groups ('host_results_test', {@matches_core, @fewer_results, ...
    @zero_filled, @frequency_clamp, @shapes_and_order, @numeric_classes, ...
    @truncation, @default_sampling_rate});
end

function r = results_of (varargin)
  [text, r, created] = call_vantorel (4, varargin{:});
  assert (created, 'no results:\n%s', text);
end

function sorted = sorted_trials (trials)
  sorted = cellfun (@(t) sort (double (t(:)')), trials, 'UniformOutput', false);
end

% The results Vantorel must return for these arguments, from the core
% library, with the frequency clamped into the single-precision band.
function [expected, core] = expected_results (fs, trial_length, trials, fmin, fmax)
  core = core_results (fs, fix (trial_length), sorted_trials (trials), fmin, fmax);
  assert (core.status == 0, 'the core refused the case');
  m = core.M;
  f = clamped_frequency (core.frequency, fmin, fmax);
  expected = {[core.score, core.confidence, f], zeros(1, m), zeros(1, 2 * m + 1), zeros(1, 2 * m + 1)};
  arrays = {core.spectrum, core.averaged, core.flattened};
  for i = 1:3
    if (! isempty (arrays{i}))
      expected{i + 1} = arrays{i};
    end
  end
end

function check_against_core (label, fs, trial_length, trials, fmin, fmax)
  r = results_of (fs, trial_length, trials, fmin, fmax);
  expected = expected_results (fs, trial_length, trials, fmin, fmax);
  names = {'scores', 'spectrum', 'correlogram', 'flattened'};
  for i = 1:4
    assert (isequal (size (r{i}), size (expected{i})), '%s: size of %s', label, names{i});
    assert (isequaln (r{i}, expected{i}), '%s: %s differs from the core library', label, names{i});
    assert (isa (r{i}, 'double') && isreal (r{i}), '%s: %s is not real double', label, names{i});
  end
end

function matches_core ()
  rhythmic = lcg_trials (7, 6, 2000, 40, 3);
  fast = lcg_trials (11, 4, 600, 25, 2);
  noisy = lcg_trials (5, 5, 3000, 37, 18);
  cases = {
    {'rhythm at 25 Hz', 1000, 2000, rhythmic, 4, 100}
    {'M = 256 band', 1000, 600, fast, 12, 200}
    {'one trial', 1000, 2000, rhythmic(1), 4, 100}
    {'jittered, odd rate', 1000.1, 3000.7, noisy, 4.1, 100.7}
    {'average not scored', 1000, 2000, {[10 50 90]}, 4, 100}
    {'no spikes at all', 1000, 2000, {[], []}, 4, 100}
    {'int range edges', 1000, 2000, {[-2^31, -2^31 + 40, -2^31 + 80, 2^31 - 1]}, 4, 100}
  };
  for i = 1:numel (cases)
    check_against_core (cases{i}{:});
  end
end

function fewer_results ()
  args = {1000, 2000, lcg_trials(7, 6, 2000, 40, 3), 4, 100};
  all4 = results_of (args{:});
  for nout = 1:3
    [~, r, created] = call_vantorel (nout, args{:});
    assert (created);
    assert (isequal (r, all4(1:nout)), 'nout %d', nout);
  end
  % No output requested: the first result still goes to ans.
  [~, r, created] = call_vantorel (0, args{:});
  assert (created, 'nout 0 set no ans');
  assert (isequal (r{1}, all4{1}));
end

function zero_filled ()
  % Nothing can be averaged: score and frequency unset, no spectrum, no
  % flattened correlogram; the averaged correlogram is all 0.
  r = results_of (1000, 2000, {[], [], []}, 4, 100);
  m = 1024;
  assert (r{1}, [-1, 0, 4]);
  assert (r{2}, zeros (1, m));
  assert (r{3}, zeros (1, 2 * m + 1));
  assert (r{4}, zeros (1, 2 * m + 1));
  % An average that exists but cannot be scored: only the missing arrays
  % are zeros; the averaged correlogram is the core's.
  [expected, core] = expected_results (1000, 2000, {[10 50 90]}, 4, 100);
  assert (core.score == -1 && isempty (core.spectrum) && isempty (core.flattened), ...
          'precondition: the core scores this average');
  assert (any (core.averaged != 0));
  r = results_of (1000, 2000, {[10 50 90]}, 4, 100);
  assert (r{1}(1), -1);
  assert (r{1}(3), 4);
  assert (r{2}, zeros (1, m));
  assert (r{3}, core.averaged);
  assert (r{4}, zeros (1, 2 * m + 1));
end

function frequency_clamp ()
  trials = lcg_trials (7, 6, 2000, 40, 3);
  % At fs = 1000 and M = 256 the spectrum bins are 1000/512 Hz apart. The
  % band 100.1..100.2 picks bin 51 (99.6 Hz, below Fmin); 100.9..101 picks
  % bin 52 (101.6 Hz, above Fmax). The core's own frequency is checked to
  % lie outside the band before the clamp is.
  cases = {
    % Fmin, Fmax, where the core's frequency lies, expected result
    {100.1, 100.2, 'below', double(single(100.1))}
    {100.9, 101.0, 'above', 101}
    {4, 100, 'inside', []}
  };
  for i = 1:numel (cases)
    [fmin, fmax, where, expected] = cases{i}{:};
    core = core_results (1000, 2000, sorted_trials (trials), fmin, fmax);
    assert (core.score >= 0, 'precondition: the average is scored');
    lo = double (single (fmin));
    hi = double (single (fmax));
    switch (where)
      case 'below'
        assert (core.frequency < lo, 'precondition: frequency below Fmin');
      case 'above'
        assert (core.frequency > hi, 'precondition: frequency above Fmax');
      case 'inside'
        assert (core.frequency >= lo && core.frequency <= hi);
        expected = core.frequency;  % passes unchanged
    end
    r = results_of (1000, 2000, trials, fmin, fmax);
    assert (r{1}(3), expected);
  end
  % The unset frequency (-1) of an average that cannot be scored: Fmin.
  r = results_of (1000, 2000, {[]}, 4.1, 100);
  assert (r{1}(3), double (single (4.1)));
  % NaN cannot come out of the estimator (its frequency is a bin's);
  % the clamp's NaN rule is tested on the C++ side.
end

function shapes_and_order ()
  rows_ = lcg_trials (3, 4, 2000, 33, 4);  % each trial shuffled
  sorted = sorted_trials (rows_);
  reference = results_of (1000, 2000, sorted, 4, 100);
  columns = cellfun (@(t) t(:), rows_, 'UniformOutput', false);
  pages = cellfun (@(t) reshape (t, 1, 1, []), rows_, 'UniformOutput', false);
  forms = {
    {'shuffled rows in a row', rows_}
    {'columns in a row', columns}
    {'rows in a column', rows_'}
    {'columns in a column', columns'}
    {'1x1xN trials', pages}
    {'1x1xT list', reshape(sorted, 1, 1, [])}
  };
  for i = 1:numel (forms)
    r = results_of (1000, 2000, forms{i}{2}, 4, 100);
    assert (isequal (r, reference), '%s: results differ from sorted rows', forms{i}{1});
  end
  % A range is taken as the values it stands for.
  r = results_of (1000, 2000, {100:40:1900, 7:33:1990}, 4, 100);
  assert (isequal (r, results_of (1000, 2000, {[100:40:1900] + 0, [7:33:1990] + 0}, 4, 100)));
  check_against_core ('ranges', 1000, 2000, {100:40:1900, 7:33:1990}, 4, 100);
  % Sorting matters: the core library given the unsorted trial itself
  % gives other results, so the module did sort.
  core_unsorted = core_results (1000, 2000, rows_, 4, 100);
  assert (! isequal (core_unsorted.averaged, reference{3}), ...
          'precondition: unsorted trials change the correlogram');
end

function numeric_classes ()
  trials = sorted_trials (lcg_trials (9, 3, 2000, 45, 5));
  reference = results_of (1000, 2000, trials, 4, 100);
  classes = {'single', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64'};
  for i = 1:numel (classes)
    converted = cellfun (@(t) cast (t, classes{i}), trials, 'UniformOutput', false);
    r = results_of (1000, 2000, converted, 4, 100);
    assert (isequal (r, reference), 'time stamps of class %s', classes{i});
  end
  % Fractions truncate as from double: single(10.5) is 10.5 exactly.
  frac = trials;
  frac{1} = single (frac{1} + 0.5);
  assert (isequal (results_of (1000, 2000, frac, 4, 100), reference));
end

function truncation ()
  % fs = 64 Hz and Fmin = 12 Hz give M = 16, so a 20-sample trial is long
  % enough. With TrialLength 20 the trial splits as {-3, 12} | {20, 30}.
  ref = results_of (64, 20, {[-3 12 20 30]}, 12, 30);
  check_against_core ('fs 64', 64, 20, {[-3 12 20 30]}, 12, 30);
  assert (any (ref{3} != 0));
  assert (isequal (results_of (64, 20.9, {[-3.7 12.9 20 30]}, 12, 30), ref), ...
          '12.9, -3.7 and 20.9 are not truncated to 12, -3 and 20');
  % Each other rounding would show: floor, round and a longer trial.
  others = {{20, [-4 12 20 30]}, {20, [-3 13 20 30]}, {21, [-3 12 20 30]}};
  for i = 1:numel (others)
    r = results_of (64, others{i}{1}, {others{i}{2}}, 12, 30);
    assert (! isequal (r{3}, ref{3}), 'alternative %d does not differ', i);
  end
end

function default_sampling_rate ()
  % A sampling frequency that is not positive and finite is refused: the
  % estimator would work at 1000 Hz while the caller meant another rate.
  trials = lcg_trials (7, 3, 2000, 40, 3);
  for fs = [0, -5, NaN, Inf]
    [~, ~, created] = call_vantorel (4, fs, 2000, trials, 4, 100);
    assert (! created, 'fs %g created results', fs);
  end
end
