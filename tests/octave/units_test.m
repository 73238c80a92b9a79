function units_test ()
  % vantorel_units, vantorel_q_values and vantorel_plot: the rows against
  % the calls they stand for, the q-values against the Python package's,
  % the verdicts by q, and a figure printed and read back.
  run_groups ('units_test', {@q_values_as_python, @q_values_rule, ...
    @back_to_back_rows, @events_rows, @without_the_test, @refusals, @figure_read_back, ...
    @warnings_once_per_run, @batch_options, @band_scan, @stopped_tests_drawn_on});
end

% A recording of four units: 40 Hz modulated, Poisson, one of two-spike
% trials (one interval each: nothing to shuffle) and one of a single spike; ids as a sorter writes them, one beyond 2^53.
function [times, clusters, ids] = recording ()
  fs = 1000;
  [a, state] = poisson_trials (3, 20, 2000, fs, 30, 40, 0.9);
  b = poisson_trials (state, 20, 2000, fs, 30, 40, 0);
  join = @(trials) cell2mat (arrayfun (@(k) trials{k} + (k - 1) * 2000, 1:numel (trials), ...
                                       'UniformOutput', false));
  ids = [uint64(7), uint64(2)^60 + 1, uint64(12), uint64(40)];
  parts = {join(a), join(b), [10 900 2300 2950 39990], 500};
  times = [];
  clusters = uint64 ([]);
  for u = 1:4
    times = [times, parts{u}];
    clusters = [clusters, repmat(ids(u), 1, numel (parts{u}))];
  end
  % As a sorter hands them over: in time order, the units mixed.
  [times, order] = sort (times);
  clusters = clusters(order);
end

function q_values_as_python ()
  python = getenv ('VANTOREL_PYTHON');
  if (isempty (python))
    printf ('units_test: the Python package is not built; q_values_as_python checks nothing\n');
    return;
  end
  runs = {[0.01 0.04 0.03 NaN 0.5], [0.2 0.2 0.01 0.2 1], [NaN NaN], [0.001], ...
          [0.05 0.0099 0.3 0.04 0.04 NaN 0.7 0.011 0.6 0.02]};
  file = [tempname() '.txt'];
  fid = fopen (file, 'w');
  for i = 1:numel (runs)
    fprintf (fid, '%s\n', strjoin (arrayfun (@(v) sprintf ('%.17g', v), runs{i}, 'UniformOutput', false), ' '));
  end
  fclose (fid);
  script = fullfile (fileparts (mfilename ('fullpath')), 'python_q_values.py');
  [status, out] = system (sprintf ('PYTHONPATH="%s" "%s" "%s" "%s"', ...
                                   getenv ('VANTOREL_PYTHONPATH'), python, script, file));
  delete (file);
  assert (status == 0, 'python_q_values.py failed:\n%s', out);
  lines = strsplit (strtrim (out), "\n");
  assert (numel (lines) == numel (runs));
  for i = 1:numel (runs)
    theirs = str2double (strsplit (strtrim (lines{i}), ' '));
    mine = vantorel_q_values (runs{i});
    assert (isequaln (mine, theirs), 'run %d: %s, Python %s', i, mat2str (mine, 17), mat2str (theirs, 17));
  end
end

function q_values_rule ()
  % q_i = min over p_j >= p_i of p_j n / rank_j, capped at 1, over the
  % p-values that are not NaN; the shape is kept.
  p = [0.04; NaN; 0.01; 0.03; 0.9];
  q = vantorel_q_values (p);
  assert (isequal (size (q), size (p)) && isnan (q(2)));
  n = 4;
  given = p(! isnan (p))';
  [sorted, order] = sort (given);
  expected = zeros (1, n);
  for i = 1:n
    expected(i) = min (1, min (sorted(i:end) .* n ./ (i:n)));
  end
  kept = q(! isnan (p))';
  assert (isequal (kept(order), expected), '%s', mat2str (kept(order)));
end

function row_matches (row, s, label)
  % A row holds the columns of the call it stands for.
  assert (isequaln (row.result, s), '%s: the struct differs from the call', label);
  assert (isequaln ([row.score, row.confidence, row.frequencyHz], [s.score, s.confidence, s.frequency]), label);
  if (isfield (s, 'pValue'))
    assert (isequaln ([row.pValue, row.z], [s.pValue, s.z]), label);
  end
end

function back_to_back_rows ()
  [times, clusters, ids] = recording ();
  % isi-shuffle, under which unit 12's equal intervals cannot be shuffled
  % (the robust form's own kind, group-shuffle, cannot either).
  r = vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 60, 'seed', 4, 'arrays', true, ...
                      'kind', 'isi-shuffle');
  assert (isequal (size (r), [1 4]));
  % Ascending ids, as uint64, the one beyond 2^53 exact.
  assert (isa (r(1).unit, 'uint64') && isequal ([r.unit], sort (ids)));
  fields = {'unit', 'bandName', 'fminHz', 'fmaxHz', 'spikeCount', 'rateHz', 'score', 'confidence', ...
            'frequencyHz', 'frequencyLowHz', 'frequencyHighHz', 'scoreLow', 'scoreHigh', 'pValue', ...
            'z', 'surrogatesUsed', 'qValue', 'label', 'note', 'verdict'};
  assert (isequal (fieldnames (r)(1:numel (fields))', fields));
  recordingLength = max (times) + 1;
  count = floor (recordingLength / 2000);
  for u = 1:4
    mine = times(clusters == r(u).unit);
    mine = mine(mine < count * 2000);
    trials = arrayfun (@(k) mine(mine >= (k - 1) * 2000 & mine < k * 2000) - (k - 1) * 2000, ...
                       1:count, 'UniformOutput', false);
    assert (isequal (cellfun (@(t) t(:)', r(u).trials, 'UniformOutput', false), ...
                     cellfun (@(t) t(:)', trials, 'UniformOutput', false)), 'unit %d: trials', u);
    s = VantorelSignificance (1000, 2000, trials, 4, 100, 'surrogates', 60, 'seed', 4, ...
                              'kind', 'isi-shuffle', 'form', 'robust', 'arrays', true);
    % The interval over trials, the score's own, only for a unit at
    % p <= 0.05 (unit 7 here): NaN for the others.
    bounds = [r(u).frequencyLowHz, r(u).frequencyHighHz, r(u).scoreLow, r(u).scoreHigh];
    if (s.scored && s.pValue <= 0.05)
      si = VantorelScore (1000, 2000, trials, 4, 100, 'form', 'robust', 'arrays', true, 'interval', true);
      assert (isequaln (bounds, [si.frequencyLow, si.frequencyHigh, si.scoreLow, si.scoreHigh]), 'unit %d', u);
      assert (strcmp (r(u).note, si.note), 'unit %d: %s', u, r(u).note);
      for name = {'frequencyLow', 'frequencyHigh', 'scoreLow', 'scoreHigh', 'intervalTrials', 'intervalNote', 'note'}
        if (isfield (si, name{1}))
          s.(name{1}) = si.(name{1});
        end
      end
    else
      assert (all (isnan (bounds)) && isempty (strfind (r(u).note, 'frequency interval')), ...
              'unit %d: an interval without a positive test', u);
    end
    row_matches (r(u), s, sprintf ('unit %d', u));
    assert (r(u).spikeCount == numel (mine) && r(u).rateHz == numel (mine) / (count * 2));
  end
  % q over the units with a p-value; the verdict by q.
  assert (isequaln ([r.qValue], vantorel_q_values ([r.pValue])));
  % Ascending ids: 7, 12, 40, 2^60 + 1.
  verdicts = {'rhythmic', 'not testable', 'not scored', 'not rhythmic'};
  for u = 1:4
    assert (strcmp (r(u).verdict, verdicts{u}), 'unit %d: %s, expected %s', u, r(u).verdict, verdicts{u});
  end
  assert (r([r.unit] == 7).qValue <= 0.05);
  assert (! isempty (strfind (r([r.unit] == 40).note, 'not scored: ')));
  % A chosen subset, in the order given.
  s = vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 60, 'seed', 4, ...
                      'kind', 'isi-shuffle', 'units', [12 7]);
  assert (isequal ([s.unit], uint64 ([12 7])));
end

function events_rows ()
  [times, clusters] = recording ();
  events = [0.5 3.25 9.0 20.1 35.7];
  state = data_warnings_off ();
  lastwarn ('');
  r = vantorel_units (times, clusters, 1000, 'events', events, 'window', [-0.5 1.5], 'band', [4 100], 'arrays', true, ...
                      'surrogates', 30, 'form', 'classic');
  warning (state);
  assert (isempty (lastwarn ()), 'the run warned: %s', lastwarn ());
  % One unit's last spike lies far before the events: cut alone, its
  % trials warn that the events look like samples; the run does not.
  quiet = warning ('off', 'vantorel:trials:eventsInSamples');
  restore = onCleanup (@() warning (quiet));
  for u = 1:numel (r)
    [trials, ~, L] = vantorel_trials (times(clusters == r(u).unit), events, [-0.5 1.5], 1000, ...
                                      'recordingLength', max (times) + 1);
    assert (isequal (r(u).trials, trials) && r(u).trialLength == L);
    s = VantorelSignificance (1000, L, trials, 4, 100, 'surrogates', 30, 'arrays', true, 'form', 'classic');
    row_matches (r(u), s, sprintf ('unit %d', r(u).unit));
  end
end

function without_the_test ()
  [times, clusters] = recording ();
  r = vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 0, 'arrays', true);
  for u = 1:numel (r)
    % The robust form, with its interval over trials as the command line's.
    s = VantorelScore (1000, 2000, r(u).trials, 4, 100, 'form', 'robust', 'arrays', true, 'interval', true);
    row_matches (r(u), s, sprintf ('unit %d', r(u).unit));
    assert (isequaln ([r(u).scoreLow, r(u).scoreHigh, r(u).frequencyLowHz, r(u).frequencyHighHz], ...
                      [s.scoreLow, s.scoreHigh, s.frequencyLow, s.frequencyHigh]));
    assert (isnan (r(u).pValue) && isnan (r(u).qValue));
    assert (any (strcmp (r(u).verdict, {'not tested', 'not scored'})), r(u).verdict);
  end
end

function refusals ()
  [times, clusters] = recording ();
  cases = {
    {times, clusters, 1000, 'trialLength', 2000, 'events', 1, 'window', [0 1]}, 'give either'
    {times, clusters(1:end - 1), 1000, 'trialLength', 2000}, 'one unit id per spike'
    {times / 1000, clusters, 1000, 'trialLength', 2000}, 'multiply them by fs'
    {times, clusters, 1000, 'trialLength', 1e9}, 'shorter than one trial'
    {times, clusters, 1000, 'trialLength', 2000, 'units', 99}, 'no spikes of unit(s) 99'
    {times, clusters, 1000, 'trialLength', 2000, 'colour', 1}, 'is not an option'
    {times, clusters, 1000, 'trialLength', 2000, 'labels', {7, 3}}, 'cell of {unit id, label} rows'
    {times, clusters, 1000, 'trialLength', 2000, 'labels', {7, 'a'; 7, 'b'}}, 'unit 7 more than one label'
    {times, clusters, 1000, 'trialLength', 2000, 'resume', true}, 'give its name'
    {times, clusters, 1000, 'trialLength', 2000, 'arrays', 2}, '''arrays'' must be true or false'
  };
  % The options' mistakes are vantorel:option, as in the modules; the data's
  % vantorel:units.
  for i = 1:rows (cases)
    id = 'vantorel:units';
    if (i >= 6)
      id = 'vantorel:option';
    end
    try
      vantorel_units (cases{i, 1}{:});
      error ('case %d: not refused', i);
    catch err
      assert (strcmp (err.identifier, id) && ! isempty (strfind (err.message, cases{i, 2})), ...
              'case %d: %s (%s)', i, err.message, err.identifier);
    end
  end
end

function figure_read_back ()
  warning ('off', 'Octave:gnuplot-graphics');
  [times, clusters] = recording ();
  r = vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 30, 'units', [7 40], 'arrays', true);
  % Each panel's own colour inside its axes: the averaged correlogram's
  % blue, the flattened one's green and the spectrum's purple; a unit of
  % one spike draws none of them, only the axes and what is missing.
  colours = {[0.12 0.47 0.71], [0.17 0.63 0.17], [0.58 0.40 0.74]};
  panels = {'averaged', 'flattened', 'spectrum'};
  for u = 1:2
    h = vantorel_plot (r(u));
    file = [tempname() '.png'];
    print (h.figure, '-dpng', file);
    image = double (imread (file)) / 255;
    delete (file);
    [height, width, ~] = size (image);
    assert (height > 300 && width > 300);
    for k = 1:3
      position = get (h.(panels{k}), 'Position');
      cols = max (1, round (position(1) * width)):min (width, round ((position(1) + position(3)) * width));
      rows_ = max (1, round ((1 - position(2) - position(4)) * height)):min (height, round ((1 - position(2)) * height));
      region = image(rows_, cols, :);
      near = all (abs (region - reshape (colours{k}, 1, 1, 3)) < 0.12, 3);
      background = all (region > 0.97, 3);
      if (u == 1)
        assert (nnz (near) > 50, 'unit %d, %s panel: %d pixels of its colour', r(u).unit, panels{k}, nnz (near));
      else
        assert (nnz (near) == 0, 'unit %d, %s panel drawn though not scored', r(u).unit, panels{k});
      end
      assert (nnz (! background) > 100, 'unit %d, %s panel is blank', r(u).unit, panels{k});
    end
    close (h.figure);
  end
end

function band_scan ()
  % Without a band every unit is scored in each standard band, each band in
  % trials of its own; q counts every row; the summary names the band of
  % the rhythm; a band the given trials cannot hold is not testable; bad
  % bands are refused.
  fs = 1000; t = 0:60 * fs - 1;
  rand ('state', 3);
  rhythmic = t(rand (size (t)) < 0.03 * (1 + 0.9 * sin (2 * pi * 40 * t / fs)));
  flat = t(rand (size (t)) < 0.03);
  times = [rhythmic, flat];
  clusters = [3 * ones(size (rhythmic)), 8 * ones(size (flat))];
  % 999 surrogates: one band at p's floor among ten rows needs q <= 0.05.
  r = vantorel_units (times, clusters, fs, 'surrogates', 999);
  names = {'delta', 'theta', 'beta', 'gamma', 'high-gamma'};
  assert (isequal ({r.bandName}, [names, names]));
  assert (isequal ([r.unit], uint64 ([3 3 3 3 3 8 8 8 8 8])));
  assert (isequal ([r.trialLength], repmat ([5000 3000 3000 3000 3000], 1, 2)));
  assert (isequal ([r.fminHz; r.fmaxHz], repmat ([1 4 12 30 80; 4 12 30 80 150], 1, 2)));
  assert (isequaln ([r.qValue], vantorel_q_values ([r.pValue])));
  s = vantorel_summary (r);
  assert (isequal ([s.unit], uint64 ([3 8])));
  % The 40 Hz rhythm on the gamma band's grid (39.9 Hz at M = 2880).
  assert (strncmp (s(1).summary, 'rhythmic: gamma ', 16) && abs (r(4).frequencyHz - 40) < 0.5, s(1).summary);
  assert (isequal (s(1).rhythmicBands, {'gamma'}));
  assert (strcmp (s(2).summary, 'not rhythmic in any band tested'));
  % The core's composer, as the Python package asks it.
  assert (strcmp (vantorel_band_summary ({'delta', 'theta'}, [1 4], [4 12], ...
                  {'rhythmic', 'slower than the band'}, [1.83 4], [9 2]), 'rhythmic: delta 1.83 Hz'));
  % A 12 Hz rhythm rhythmic in theta and beta: named once, in theta, where
  % its peak lies inside the band; its bands' roles, in the order given.
  [line, roles, namedIn] = vantorel_band_summary ({'beta', 'theta', 'delta'}, [12 4 1], [30 12 4], ...
                  {'rhythmic', 'rhythmic', 'not rhythmic'}, [12 11.98 2], [148 120 9]);
  assert (strcmp (line, 'rhythmic: theta 12 Hz') && isequal (roles, {'elsewhere', 'named', 'none'}) ...
          && isequal (namedIn, [2 0 0]), line);
  twin = struct ('unit', uint64 (7), 'bandName', {'beta', 'theta', 'gamma', 'delta'}, ...
                 'fminHz', {12, 4, 30, 1}, 'fmaxHz', {30, 12, 80, 4}, ...
                 'verdict', {'rhythmic', 'rhythmic', 'rhythmic', 'rhythmic'}, ...
                 'frequencyHz', {12, 11.98, 40, 2}, 'score', {148, 120, 9, 9});
  t = vantorel_summary (twin);
  assert (isequal (t.rhythmicBands, {'delta', 'theta', 'gamma'}) ...
          && strcmp (t.summary, 'rhythmic: delta 2 Hz, theta 12 Hz, gamma 40 Hz'), t.summary);
  % The core's bands and trial rule, as the Python package asks them: the
  % shortest trial holds the window and one sample less does not.
  standard = vantorel_bands ();
  assert (isequal ({standard.name}, names));
  assert (strcmp (vantorel_bands ('label', 0.5, 2.25), '0.5-2.25'));
  assert (isequal (vantorel_bands ('fits', [4 150 500 501], 500), logical ([1 1 1 0])));
  [L, shortest] = vantorel_bands ('trials', 30000, 1, 4, 'robust', 0.001);
  assert (isequal ([L shortest], [150000 122851]));
  [L, shortest] = vantorel_bands ('trials', 30000, 1, 4, 'classic', 0.001);
  assert (isequal ([L shortest], [150000 131072]));  % M at the stamps' rate
  wrong = {{'trials', 30000, 1, 4, 'other', 0.001}, {'fits', 'x', 1}, {'label', 1}};
  for k = 1:numel (wrong)
    try
      vantorel_bands (wrong{k}{:});
      error ('not refused: call %d', k);
    catch err
      assert (strcmp (err.identifier, 'vantorel:bands'), err.message);
    end
  end
  try
    vantorel_bands ('trials', 30000, 300, 600, 'robust', 0.001);
    error ('a band above the binned Nyquist was not refused');
  catch err
    assert (strcmp (err.identifier, 'vantorel:bands'), err.message);
    assert (! isempty (strfind (err.message, 'too wide for Fmax = 600 Hz')), err.message);
  end
  % Given trials too short for delta: not testable, with the length it needs.
  short = vantorel_units (times, clusters, fs, 'trialLength', 3000, 'surrogates', 19, ...
                          'bands', {'delta', '30-80'});
  assert (isequal ({short([1 3]).verdict}, {'not testable', 'not testable'}));
  assert (strcmp (short(1).note, 'not testable: the trials (3 s) are shorter than delta (1-4 Hz) needs: at least 4.096 s'));
  assert (isequal ({short.bandName}, {'delta', '30-80', 'delta', '30-80'}));
  % In the words the command line and the Python package use.
  refused = {{'bands', {'alpha'}}, 'unknown band ''alpha''';
             {'bands', {'theta', '4-12'}}, 'the band 4-12 Hz is given twice (as theta and 4-12)';
             {'bands', {'4-12', '4-12'}}, 'the band 4-12 Hz is given twice';
             {'band', [4 100], 'bands', {'theta'}}, 'not both';
             {'form', 'classic'}, 'the classic form scores one band';
             {'overlapCorrection', true}, '''overlapCorrection'' goes with the classic form, which scores one band';
             {'bands', {'high-gamma'}, 'binSize', 0.005}, ['the band high-gamma (80-150 Hz) reaches above the Nyquist ' ...
              'frequency of the binned rate (100 Hz): those that fit are delta (1-4 Hz), theta (4-12 Hz), beta ' ...
              '(12-30 Hz), gamma (30-80 Hz), or FMIN-FMAX up to 100 Hz'];
             {'bands', {'4-600'}, 'binSize', 0.5}, 'the band 4-600 Hz reaches above the Nyquist frequency of the binned rate (1 Hz): give FMIN-FMAX up to 1 Hz';
             {'binSize', -0.001}, '''binSize'' must be a positive number of seconds'};
  for k = 1:rows (refused)
    try
      vantorel_units (times, clusters, fs, 'surrogates', 0, refused{k, 1}{:});
      error ('not refused: %s', refused{k, 2});
    catch err
      assert (strcmp (err.identifier, 'vantorel:option'), err.message);
      assert (! isempty (strfind (err.message, refused{k, 2})), err.message);
    end
  end
end

function warnings_once_per_run ()
  % Each unit's warnings are in its note; the run raises each identifier
  % once, with the count of units, and none per unit: made an error, the
  % first raise is the run's.
  [times, clusters] = recording ();
  r = vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 0);
  warned = arrayfun (@(u) any (strcmp (u.result.warningIds, 'vantorel:fewSpikes')), r);
  assert (sum (warned) >= 1);
  for u = find (warned & arrayfun (@(u) u.result.scored, r))
    assert (! isempty (strfind (r(u).note, 'spikes in')), 'unit %d: note %s', r(u).unit, r(u).note);
  end
  state = warning ();
  restore = onCleanup (@() warning (state));
  warning ('error', 'vantorel:fewSpikes');
  message = '';
  try
    vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 0);
  catch err
    message = err.message;
  end
  expected = sprintf ('vantorel_units: %d of %d units warned (see their notes); unit ', sum (warned), numel (r));
  assert (strncmp (message, expected, numel (expected)), 'raised: %s', message);
  % Off by its identifier, it is not raised; the notes keep it.
  warning (state);
  warning ('off', 'vantorel:fewSpikes');
  lastwarn ('');
  r = vantorel_units (times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 0);
  [~, id] = lastwarn ();
  assert (! strcmp (id, 'vantorel:fewSpikes'));
  assert (any (! cellfun (@isempty, strfind ({r.note}, 'spikes in'))));
end

function batch_options ()
  % Labels by unit id; a progress line; the arrays left out unless asked
  % for; a partial file that a run resumes from, its finished units kept.
  [times, clusters] = recording ();
  args = {times, clusters, 1000, 'trialLength', 2000, 'band', [4 100], 'surrogates', 20, 'seed', 3};
  text = evalc ('r = vantorel_units (args{:}, ''labels'', {7, ''good''; 40, ''mua''}, ''progress'', true);');
  assert (isequal ({r.label}, {'good', '', 'mua', ''}), strjoin ({r.label}, ', '));
  assert (! isempty (regexp (text, 'Units: 4 of 4 done, about 0 s left\.', 'once')), text);
  assert (all (arrayfun (@(u) isempty (u.trials) && isempty (u.result.spectrum), r)));
  full = vantorel_units (args{:}, 'arrays', true);
  assert (! isempty (full(1).trials) && ! isempty (full(1).result.spectrum));
  file = [tempname() '.mat'];
  cleanup = onCleanup (@() delete (file));
  whole = vantorel_units (args{:}, 'partial', file);
  saved = load (file);
  assert (isequaln ([saved.finished.unit], [whole.unit]));
  % As if stopped after two units: the resumed run gives the whole run's
  % rows, and keeps the two it read.
  finished = saved.finished(1:2);
  finished(2).note = 'read back';
  run = saved.run;
  save (file, 'finished', 'run', '-v7');
  again = vantorel_units (args{:}, 'partial', file, 'resume', true);
  assert (strcmp (again(2).note, 'read back'));
  again(2).note = whole(2).note;
  assert (isequaln (again, whole), 'the resumed run differs');
  % A partial file of another run is refused.
  try
    vantorel_units (args{1:5}, 'surrogates', 21, 'partial', file, 'resume', true);
    error ('another run''s partial file was taken');
  catch err
    assert (strcmp (err.identifier, 'vantorel:option') && ! isempty (strfind (err.message, 'another run')), err.message);
  end
end

function stopped_tests_drawn_on ()
  % Twelve strong 8 Hz rhythms raise the largest p with q <= 0.05 above
  % 10 / 1000, where weaker units' tests stop: those under it are drawn on
  % to K (the 'sequential', false call's row), the others keep their
  % stopped test.
  fs = 1000; n = 60 * fs; t = 0:n - 1;
  rand ('state', 5);
  depths = [0.9 * ones(1, 12), 0.26, 0.25, 0.24, 0.23, 0, 0];
  times = []; clusters = [];
  for u = 1:numel (depths)
    s = t(rand (size (t)) < 0.02 * (1 + depths(u) * sin (2 * pi * 8 * t / fs)));
    times = [times, s]; clusters = [clusters, u * ones(size (s))];
  end
  r = vantorel_units (times, clusters, fs, 'trialLength', 3000, 'band', [4 100], 'recordingLength', n, 'arrays', true);
  % Each unit's test as the run draws it, before the q-values: stopped
  % tests left stopped ('drawOn', false).
  alone = arrayfun (@(u) VantorelSignificance (fs, 3000, r(u).trials, 4, 100, 'form', 'robust', 'drawOn', false), 1:numel (r));
  q = vantorel_q_values ([alone.pValue]);
  limit = max ([alone(q <= 0.05).pValue]);
  due = find ([alone.surrogatesUsed] < 1000 & [alone.pValue] <= limit);
  assert (numel (due) >= 1, 'precondition: a stopped test under the limit');
  assert (any ([alone.surrogatesUsed] < 1000 & [alone.pValue] > limit), 'precondition: one above it');
  for u = 1:numel (r)
    expected = alone(u);
    if (any (due == u))
      expected = VantorelSignificance (fs, 3000, r(u).trials, 4, 100, 'form', 'robust', 'sequential', false);
    end
    assert (isequaln ([r(u).pValue, r(u).surrogatesUsed], [expected.pValue, expected.surrogatesUsed]), ...
            'unit %d', u);
    if (r(u).qValue <= 0.05)
      assert (r(u).surrogatesUsed == 1000, 'unit %d: positive on a stopped test', u);
    end
  end
end
