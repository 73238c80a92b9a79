function host_console_test ()
  % What Vantorel prints, and when it creates no result.
  run_groups ('host_console_test', {@argument_count, @empty_trial_list, ...
    @echo_lines, @outcome_messages, @warning_lines, @failed_compute, @refusals, ...
    @accepted_edges, @help_text});
end

function s = entry ()
  s = "Entry in classic Vantorel function for a given set of trials ...\n";
end

function s = compute_error ()
  s = "Error computing the oscillation score and confidence score. Please check all parameters and inputs.\n";
end

function s = echo_text (fs, trial_length, trials, fmin, fmax)
  s = sprintf (["Sampling frequency: %s\nTrial length, in sampling units: %s\n" ...
                "Trials: %s\nFmin: %s\nFmax: %s\n"], fs, trial_length, trials, fmin, fmax);
end

function expect_no_result (label, varargin)
  for nout = [0 1 4]
    [~, ~, created] = call_vantorel (nout, varargin{:});
    assert (! created, '%s: a result was created (nout %d)', label, nout);
  end
end

function argument_count ()
  usage = ["The number of parameters does not match: Vantorel expects 5 parameters (see below).\n" ...
    "Parameter 1 - Sampling frequency [Double Number; Scalar]: The sampling frequency of the time stamps of neurons\n" ...
    "Parameter 2 - TrialLength [Integer Number; Scalar]: The length of a trial in sampling units\n" ...
    "Parameter 3 - TrialList [Cell Array of Vectors]: The list of trials holding the vectors with time stamps representing the trials\n" ...
    "Parameter 4 - Fmin [Double Number; Scalar]: The lowest frequency of interest\n" ...
    "Parameter 5 - Fmax [Double Number; Scalar]: The highest frequency of interest\n"];
  cases = {{1000, 2000, {[1 2]}, 4}, {1000, 2000, {[1 2]}, 4, 100, 7}, {}, {'x'}};
  for i = 1:numel (cases)
    text = call_vantorel (0, cases{i}{:});
    assert (text, [entry() usage]);
    expect_no_result (sprintf ('%d arguments', numel (cases{i})), cases{i}{:});
  end
end

function empty_trial_list ()
  message = "The trial list is empty (no spikes found)!\n";
  % The band is not read for an empty list: a bad one changes nothing.
  lists = {{}, cell(1, 0), cell(0, 1), cell(0, 3)};
  for i = 1:numel (lists)
    for band = {{4, 100}, {'a', []}}
      text = call_vantorel (0, 1000, 2000, lists{i}, band{1}{:});
      assert (text, [entry() message]);
      expect_no_result ('empty list', 1000, 2000, lists{i}, band{1}{:});
    end
  end
end

function echo_lines ()
  trials = {[100 200 300], [], [5 45 85]};
  % {fs, TrialLength, Fmin, Fmax, expected echo of each}. The echo shows
  % the floats to six decimals: single(1000.1) is 1000.0999755859375,
  % single(100.7) 100.6999969482421875, single(4.1) 4.099999904632568
  % (which still shows as 4.100000).
  cases = {
    {1000.1, 2000, 4, 100,  '1000.099976', '2000', '4.000000', '100.000000'}
    {1000, 20.9, 4.1, 100.7, '1000.000000', '20', '4.100000', '100.699997'}
    {1000, -3.7, 0, 500,    '1000.000000', '-3', '0.000000', '500.000000'}
    {1e-3, 2147483647.5, 12, 1e39, '0.001000', '2147483647', '12.000000', 'inf'}
  };
  for i = 1:numel (cases)
    c = cases{i};
    text = call_vantorel (1, c{1}, c{2}, trials, c{3}, c{4});
    expected = [entry() echo_text(c{5}, c{6}, '3', c{7}, c{8})];
    assert (strncmp (text, expected, numel (expected)), ...
            'echo case %d:\n%s\nexpected to start with\n%s', i, text, expected);
    % One outcome line follows, then only warnings; or the error line and
    % its reason.
    rest = strsplit (text(numel (expected) + 1:end - 1), "\n");
    if strncmp (rest{1}, compute_error (), numel (compute_error ()) - 1)
      assert (numel (rest) == 2, 'echo case %d: not the error and its reason', i);
    else
      assert (all (strncmp (rest(2:end), 'Warning: ', 9)), 'echo case %d: not one outcome after the echo', i);
    end
  end
  % The float that single precision holds is what is echoed, not the double.
  assert (sprintf ('%f', double (single (1000.1))), '1000.099976');
  assert (! strcmp (sprintf ('%f', 1000.1), '1000.099976'));
end

function outcome_messages ()
  success = "Oscillation score and confidence score computed successfully!\n";
  problems = "Problems encountered when computing the scores. Check the input data!\n";
  rhythmic = lcg_trials (7, 6, 2000, 40, 3);
  % {trials, TrialLength, expected outcome}; the all-empty set cannot be
  % averaged, so its score is -1.
  few = @(n, t) sprintf ("Warning: only %s in %s: too few to score reliably; record more trials.\n", n, t);
  cases = {{rhythmic, 2000, success}, ...
           {{[], [], []}, 2000, [problems few('0 spikes', '3 trials')]}, ...
           {{[10 50 90]}, 2000, [problems few('3 spikes', '1 trial')]}};
  for i = 1:numel (cases)
    c = cases{i};
    [text, r, created] = call_vantorel (4, 1000, c{2}, c{1}, 4, 100);
    assert (created, 'outcome case %d: no results', i);
    expected = [entry() echo_text('1000.000000', sprintf ('%d', c{2}), ...
                sprintf ('%d', numel (c{1})), '4.000000', '100.000000') c{3}];
    assert (text, expected);
    core = core_results (1000, c{2}, cellfun (@sort, c{1}, 'UniformOutput', false), 4, 100);
    assert (r{1}(1) > -1, core.score > -1);
  end
end

function warning_lines ()
  % Warnings follow the outcome line, one a line; a neuron with enough
  % spikes given in sampling units has none.
  success = "Oscillation score and confidence score computed successfully!\n";
  rhythmic = lcg_trials (7, 6, 2000, 40, 3);
  echo = [entry() echo_text('1000.000000', '2000', '6', '4.000000', '100.000000')];
  text = call_vantorel (1, 1000, 2000, rhythmic, 4, 100);
  assert (text, [echo success]);
  % The same spikes in seconds: fractional, all below 2000 / 1000 = 2 s.
  seconds = cellfun (@(t) t / 1000 + 0.0001, rhythmic, 'UniformOutput', false);
  text = call_vantorel (1, 1000, 2000, seconds, 4, 100);
  lines = strsplit (text(numel (echo) + 1:end - 1), "\n");
  assert (lines{end}, 'Warning: the time stamps look like seconds: they have fractions and all lie within TrialLength / fs = 2 s of 0, and were truncated to whole sampling units; multiply them by fs.');
  % Whole stamps, or fractional ones beyond 2 s, are sampling units.
  text = call_vantorel (1, 1000, 2000, cellfun (@(t) t + 0.5, rhythmic, 'UniformOutput', false), 4, 100);
  assert (isempty (strfind (text, 'Warning')), text);
end

function failed_compute ()
  trials = {[100 200 300], [5 45 85]};
  band = @(lo, hi) sprintf ('The band Fmin = %s Hz, Fmax = %s Hz is refused: it needs 0 < Fmin < Fmax <= fs / 2 = 500 Hz.', lo, hi);
  % {fs, TrialLength, Fmin, Fmax, reason}: a rejected band (Fmin not above
  % 0, Fmin not below Fmax, Fmax above fs/2, NaN), a trial shorter than the
  % window (M = 1024 at 4 Hz), and trial lengths that are not positive.
  cases = {
    {1000, 2000, 0, 100, band('0', '100')}
    {1000, 2000, 100, 100, band('100', '100')}
    {1000, 2000, 4, 501, band('4', '501')}
    {1000, 2000, NaN, 100, band('nan', '100')}
    {1000, 2000, 4, NaN, band('4', 'nan')}
    {1000, 1023, 4, 100, 'The trial length of 1023 sampling units (1.023 s) is shorter than the correlogram window of 1024 sampling units (1.024 s) that Fmin = 4 Hz needs at 1000 Hz: use trials of at least 1024 sampling units, or raise Fmin to at least 5.86 Hz.'}
    {1000, 200, 4, 100, 'The trial length of 200 sampling units (0.2 s) is shorter than the correlogram window of 1024 sampling units (1.024 s) that Fmin = 4 Hz needs at 1000 Hz: no Fmin fits trials this short; use trials of at least 256 sampling units.'}
    {1000, 0.9, 4, 100, 'The trial length of 0 sampling units is not positive.'}
    {1000, -3.7, 4, 100, 'The trial length of -3 sampling units is not positive.'}
  };
  for i = 1:numel (cases)
    c = cases{i};
    [text, ~, created] = call_vantorel (4, c{1}, c{2}, trials, c{3}, c{4});
    assert (! created, 'failed compute %d created results', i);
    tail = [compute_error() c{5} "\n"];
    assert (numel (text) > numel (tail) ...
            && strcmp (text(end - numel (tail) + 1:end), tail), ...
            'failed compute %d:\n%s', i, text);
    assert (sum (text == "\n") == 8, 'failed compute %d: not entry, five echo lines, error, reason', i);
    expect_no_result (sprintf ('failed compute %d', i), c{1}, c{2}, trials, c{3}, c{4});
  end
  % The edge of the band is accepted: Fmax may equal fs / 2.
  [~, ~, created] = call_vantorel (1, 1000, 2000, trials, 4, 500);
  assert (created);
end

function refusals ()
  good = {1000, 2000, {[100 200 300], [5 45 85]}, 4, 100};
  scalar = ': a real numeric scalar is expected.';
  trial = ': a real vector of time stamps is expected.';
  rate = 'Argument 1 (Sampling frequency) is not a positive finite number: the sampling frequency of the time stamps in Hz is expected.';
  range = ' is outside the 32-bit integer range (time stamps count sampling units from the start of their trial).';
  % {argument position, bad value, expected line}
  cases = {
    1, 'a',            ['Argument 1 (Sampling frequency) is not numeric' scalar]
    1, true,           ['Argument 1 (Sampling frequency) is not numeric' scalar]
    1, {1000},         ['Argument 1 (Sampling frequency) is not numeric' scalar]
    1, struct('a', 1), ['Argument 1 (Sampling frequency) is not numeric' scalar]
    1, 1000 + 1i,      ['Argument 1 (Sampling frequency) is complex' scalar]
    1, [],             ['Argument 1 (Sampling frequency) is empty' scalar]
    1, sparse(1000),  ['Argument 1 (Sampling frequency) is sparse' scalar]
    1, 0,              rate
    1, -5,             rate
    1, NaN,            rate
    1, Inf,            rate
    1, 1e39,           rate
    1, 1e-50,          rate
    2, [2000 3000],    ['Argument 2 (TrialLength) has more than one element' scalar]
    2, zeros(1, 0),   ['Argument 2 (TrialLength) is empty' scalar]
    2, NaN,            'Argument 2 (TrialLength) is NaN or infinite: a whole number of sampling units is expected.'
    2, Inf,            'Argument 2 (TrialLength) is NaN or infinite: a whole number of sampling units is expected.'
    2, -Inf,           'Argument 2 (TrialLength) is NaN or infinite: a whole number of sampling units is expected.'
    2, 2^31,           'Argument 2 (TrialLength) is outside the 32-bit integer range.'
    2, -2^31 - 1,      'Argument 2 (TrialLength) is outside the 32-bit integer range.'
    2, int64(2^40),   'Argument 2 (TrialLength) is outside the 32-bit integer range.'
    3, [100 200 300],  'Argument 3 (TrialList) is not a cell array: a cell array of vectors of time stamps is expected.'
    3, [],             'Argument 3 (TrialList) is not a cell array: a cell array of vectors of time stamps is expected.'
    3, struct('t', 1), 'Argument 3 (TrialList) is not a cell array: a cell array of vectors of time stamps is expected.'
    3, {1, 2; 3, 4},   'Argument 3 (TrialList) is not a vector: lay the trials out as one row or one column.'
    3, cell(1, 2, 2), 'Argument 3 (TrialList) is not a vector: lay the trials out as one row or one column.'
    3, {[1 2], 'abc'}, ['Argument 3 (TrialList), trial 2, is not numeric' trial]
    3, {[1 2], ''},    ['Argument 3 (TrialList), trial 2, is not numeric' trial]
    3, {struct()},     ['Argument 3 (TrialList), trial 1, is not numeric' trial]
    3, {[1 2], [3], {4}}, ['Argument 3 (TrialList), trial 3, is not numeric' trial]
    3, {[true false]}, ['Argument 3 (TrialList), trial 1, is not numeric' trial]
    3, {[1 2], [1+2i 3]}, ['Argument 3 (TrialList), trial 2, is complex' trial]
    3, {sparse([1 2])}, ['Argument 3 (TrialList), trial 1, is sparse' trial]
    3, {[1 2; 3 4]},   ['Argument 3 (TrialList), trial 1, is a matrix' trial]
    3, {[1], zeros(1, 2, 2)}, ['Argument 3 (TrialList), trial 2, is a matrix' trial]
    3, {[1 NaN]},      'Argument 3 (TrialList), trial 1: time stamp 2 is NaN or infinite.'
    3, {[], [], [5 6 Inf]}, 'Argument 3 (TrialList), trial 3: time stamp 3 is NaN or infinite.'
    3, {[-Inf]},       'Argument 3 (TrialList), trial 1: time stamp 1 is NaN or infinite.'
    3, {[1 2], single([3 NaN])}, 'Argument 3 (TrialList), trial 2: time stamp 2 is NaN or infinite.'
    3, {[2^31]},       ['Argument 3 (TrialList), trial 1: time stamp 1' range]
    3, {[0 -2^31-1]},  ['Argument 3 (TrialList), trial 1: time stamp 2' range]
    3, {[1], int64([5 2^40])}, ['Argument 3 (TrialList), trial 2: time stamp 2' range]
    3, {uint64(intmax('uint64'))}, ['Argument 3 (TrialList), trial 1: time stamp 1' range]
    3, {uint32(2^31)}, ['Argument 3 (TrialList), trial 1: time stamp 1' range]
    3, {[1e300]},      ['Argument 3 (TrialList), trial 1: time stamp 1' range]
    4, 'a',            ['Argument 4 (Fmin) is not numeric' scalar]
    4, [],             ['Argument 4 (Fmin) is empty' scalar]
    4, [4 5],          ['Argument 4 (Fmin) has more than one element' scalar]
    5, 100i,           ['Argument 5 (Fmax) is complex' scalar]
    5, {100},          ['Argument 5 (Fmax) is not numeric' scalar]
  };
  for i = 1:rows (cases)
    args = good;
    args{cases{i, 1}} = cases{i, 2};
    text = call_vantorel (1, args{:});
    assert (text, [entry() cases{i, 3} "\n"]);
    expect_no_result (cases{i, 3}, args{:});
  end
  % The first argument at fault is the one reported.
  text = call_vantorel (1, [], 2000, {[1 NaN]}, 'a', 100);
  assert (text, [entry() 'Argument 1 (Sampling frequency) is empty' scalar "\n"]);
  text = call_vantorel (1, 1000, 2000, {[1 NaN], 'abc'}, 4, 100);
  assert (text, [entry() "Argument 3 (TrialList), trial 1: time stamp 2 is NaN or infinite.\n"]);
end

function accepted_edges ()
  % The extremes of the int range, any numeric class for a scalar, and
  % empty elements of any shape pass the checks and reach the estimator.
  cases = {
    {1000, 2000, {[-2^31 2^31-1 -2147483648.9 2147483647.9]}, 4, 100}
    {int32(1000), uint16(2000), {[100 200]}, single(4), int8(100)}
    {1000, 2000, {[], zeros(0, 3), zeros(2, 0), int8([]), [100 200]}, 4, 100}
    {1000, 2000, {[100 200]; [300 400]}, 4, 100}
    {1000, 2000, {reshape([1 2 3], 1, 1, 3)}, 4, 100}
  };
  for i = 1:numel (cases)
    [text, ~, created] = call_vantorel (1, cases{i}{:});
    assert (created, 'accepted case %d was refused:\n%s', i, text);
  end
end

function help_text ()
  % With the module and Vantorel.m side by side, help shows the .m text.
  text = evalc ('help Vantorel');
  expected = {"VANTOREL  Oscillation score of a neuron's spike trains.", ...
              'Vantorel(fs, TrialLength, TrialList, Fmin, Fmax)', ...
              'scores       1 x 3', 'spectrum     1 x M', 'Example'};
  for i = 1:numel (expected)
    assert (! isempty (strfind (text, expected{i})), 'help lacks "%s":\n%s', expected{i}, text);
  end
  assert (exist ('Vantorel') == 3, 'Vantorel is not the MEX module');
end
