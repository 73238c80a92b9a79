function trials_test ()
  % vantorel_trials and vantorel_fieldtrip: cases worked out by hand from
  % the rule (E + start <= t < E + end, nearest sample with halves to even,
  % windows outside the recording dropped), the same trials as the Python
  % package's trials_from_events on the same data, and the refusals.
  run_groups ('trials_test', {@rule_by_hand, @same_as_python, @trial_refusals, ...
    @sorted_search_as_plain, @misread_warnings, @unit_mistake_warnings, ...
    @fieldtrip_by_hand, @fieldtrip_as_events, @fieldtrip_refusals, @side_by_side});
end

% vantorel_trials' warnings off (restored when the result is cleared), for
% the calls that meet one on purpose; misread_warnings checks them.
function restore = warnings_off ()
  ids = {'vantorel:trials:eventsInSamples', 'vantorel:trials:recordingLength', ...
         'vantorel:trials:pastLastSpike'};
  before = cellfun (@(id) warning ('query', id), ids);
  for i = 1:numel (ids)
    warning ('off', ids{i});
  end
  restore = onCleanup (@() arrayfun (@(s) warning (s.state, s.identifier), before));
end

function rule_by_hand ()
  quiet = warnings_off ();
  spikes = [30 5 12 14 15 24 25 40 7];
  % {label, events, window, options, trials expected, dropped expected}
  cases = {
    {'samples', [10 25], [-5 5], {'unit', 'samples'}, {[0 2 7 9], [4 5]}, 0}
    {'start before 0 dropped', [3 10], [-5 5], {'unit', 'samples'}, {[0 2 7 9]}, 1}
    {'past the recording dropped', [10 36], [-5 5], {'unit', 'samples', 'recordingLength', 40}, {[0 2 7 9]}, 1}
    {'ends exactly at the recording', [35], [-5 5], {'unit', 'samples', 'recordingLength', 40}, {[0]}, 0}
    {'end excluded', [0], [5 15], {'unit', 'samples'}, {[0 2 7 9]}, 0}
    {'overlapping windows', [10 12], [0 6], {'unit', 'samples'}, {[2 4 5], [0 2 3]}, 0}
    {'empty trial', [100], [0 10], {'unit', 'samples'}, {[]}, 0}
    % Seconds at fs = 2, window [0 1] s = [0 2) samples: 3.25 s -> 6.5 -> 6
    % and 2.25 s -> 4.5 -> 4 (halves to even; away from zero would give 7
    % and 5, and trials [0] and [0]), 0.75 s -> 1.5 -> 2.
    {'seconds, halves to even', [3.25 2.25 0.75], [0 1], {}, {[1], [1], []}, 0}
    % 6 s -> 12, window [-1.25 1.25] s -> [-2 2] (not [-3 3]): [10, 14).
    {'seconds, window halves', [6], [-1.25 1.25], {'unit', 's'}, {[2]}, 0}
  };
  for i = 1:numel (cases)
    [label, events, window, options, expected, drop] = cases{i}{:};
    fs = 2;
    if (any (strcmp (options, 'samples')))
      fs = 1000;
    end
    [trials, dropped, len] = vantorel_trials (spikes, events, window, fs, options{:});
    assert (numel (trials) == numel (expected), '%s: %d trials', label, numel (trials));
    for k = 1:numel (expected)
      assert (isequal (trials{k}, expected{k}) || (isempty (trials{k}) && isempty (expected{k})), ...
              '%s: trial %d is [%s]', label, k, num2str (trials{k}));
      assert (isrow (trials{k}) || isempty (trials{k}));
    end
    assert (dropped == drop, '%s: %d dropped', label, dropped);
    assert (len > 0);
  end
  % Column vectors and integer classes give the same.
  [a, da] = vantorel_trials (uint32 (spikes'), [10; 25], [-5 5], 1000, 'unit', 'samples');
  assert (isequal (a, cases{1}{5}) && da == 0);
  [~, ~, len] = vantorel_trials (spikes, 1, [-0.5 2.5], 1000);
  assert (len == 3000);
end

% Cases shared with the Python package: {fs, unit, recording (-1: none),
% window, spikes, events}.
function cases = shared_cases ()
  spikes = recording_spikes (17, 3000, 300000);
  onsets = [0.0125 0.2 3.0 6.5 10.0005 123.4567 299.0 299.999];
  cases = {
    {1000, 's', 300000, [-0.5 2.5], spikes, onsets}
    {1000, 's', -1, [-0.5 2.5], spikes, onsets}
    {30000, 's', -1, [0.0001 0.00035], spikes, (1:50) / 7}
    {1000, 's', 300000, [-0.0005 0.0015], spikes, spikes(1:40) / 1000 + 0.0003}
    {1000, 'samples', 300000, [-500 2500], spikes, round(onsets * 1000)}
    {1000, 'samples', -1, [100 101], spikes, spikes(1:40)}
    {24414.0625, 's', -1, [-0.1 0.4], spikes, onsets / 3}
  };
end

% n spike times in samples 0 .. samples - 1, unsorted, from the
% Park-Miller generator (exact in doubles) started at state.
function spikes = recording_spikes (state, n, samples)
  spikes = zeros (1, n);
  for j = 1:n
    state = mod (16807 * state, 2147483647);
    spikes(j) = floor (state / 2147483647 * samples);
  end
end

function same_as_python ()
  python = getenv ('VANTOREL_PYTHON');
  if (isempty (python))
    printf ('trials_test: the Python package is not built; same_as_python checks nothing\n');
    return;
  end
  quiet = warnings_off ();
  cases = shared_cases ();
  file = [tempname() '.txt'];
  fid = fopen (file, 'w');
  for i = 1:numel (cases)
    [fs, unit, recording, window, spikes, events] = cases{i}{:};
    fprintf (fid, 'case %.17g %s %d %.17g %.17g\n', fs, unit, recording, window);
    fprintf (fid, 'spikes %d%s\n', numel (spikes), sprintf (' %d', spikes));
    fprintf (fid, 'events %d%s\n', numel (events), sprintf (' %.17g', events));
  end
  fclose (fid);
  script = fullfile (fileparts (mfilename ('fullpath')), 'python_trials.py');
  [status, out] = system (sprintf ('PYTHONPATH="%s" "%s" "%s" "%s"', ...
                                   getenv ('VANTOREL_PYTHONPATH'), python, script, file));
  delete (file);
  assert (status == 0, 'python_trials.py failed:\n%s', out);
  lines = strsplit (out, "\n", "CollapseDelimiters", false);
  at = 1;
  for i = 1:numel (cases)
    [fs, unit, recording, window, spikes, events] = cases{i}{:};
    options = {'unit', unit};
    if (recording >= 0)
      options = [options, {'recordingLength', recording}];
    end
    [trials, dropped, len] = vantorel_trials (spikes, events, window, fs, options{:});
    head = sscanf (lines{at}, 'cut %d %d %d');
    at = at + 1;
    assert (isequal (head', [numel(trials), len, dropped]), ...
            'case %d: %d trials of %d, %d dropped; Python: %s', i, numel (trials), len, dropped, num2str (head'));
    for k = 1:numel (trials)
      theirs = sscanf (lines{at}, '%d')';
      at = at + 1;
      assert (isequal (trials{k}, theirs) || (isempty (trials{k}) && isempty (theirs)), ...
              'case %d, trial %d differs from Python: [%s] and [%s]', i, k, num2str (trials{k}), num2str (theirs));
    end
    assert (sum (cellfun (@numel, trials)) > 0 || i == 6, 'case %d: no spikes cut', i);
  end
end

function expect_error (pattern, f, varargin)
  try
    f (varargin{:});
  catch err
    assert (! isempty (regexp (err.message, pattern, 'once')), 'message: %s\nexpected: %s', err.message, pattern);
    return;
  end
  error ('no error; expected %s', pattern);
end

function trial_refusals ()
  s = [1 2 3];
  % {pattern of the message, arguments}
  cases = {
    {'expected \(spikeSamples', {s, 1, [0 1]}}
    {'whole numbers of samples \(times in seconds', {[0.5 1.2], 1, [0 1], 1000}}
    {'0 or more, got -4', {[-4 2], 1, [0 1], 1000}}
    {'no positive length in samples', {s, 1, [0 0.0004], 1000}}
    {'no positive length', {s, 1, [5 5], 1000, 'unit', 'samples'}}
    {'window in samples must be whole', {s, 1, [0 2.5], 1000, 'unit', 'samples'}}
    {'eventTimes must be finite', {s, [1 NaN], [0 1], 1000}}
    {'fs must be a positive', {s, 1, [0 1], 0}}
    {'''unit'' must be', {s, 1, [0 1], 1000, 'unit', 'ms'}}
    {'unknown option ''length''', {s, 1, [0 1], 1000, 'length', 5}}
    {'window must be \[start end\]', {s, 1, [0 1 2], 1000}}
  };
  for i = 1:numel (cases)
    expect_error (cases{i}{1}, @vantorel_trials, cases{i}{2}{:});
  end
end

% The trials straight from the rule, one event at a time over every spike:
% the form vantorel_trials had before it searched the sorted spikes.
function [trials, dropped] = plain_trials (spikes, starts, len, recording)
  kept = starts >= 0;
  if (recording >= 0)
    kept = kept & starts + len <= recording;
  end
  dropped = sum (! kept);
  starts = starts(kept);
  trials = cell (1, numel (starts));
  for k = 1:numel (starts)
    inside = spikes(spikes >= starts(k) & spikes < starts(k) + len);
    trials{k} = reshape (sort (inside), 1, []) - starts(k);
  end
end

function sorted_search_as_plain ()
  quiet = warnings_off ();
  % {state, spikes, samples they fall in, window in samples, recording
  % (-1: none), events}: the spikes unsorted and, over few samples, with
  % many ties; the events put windows' starts and ends on spikes.
  cases = {
    {3, 2000, 500, [-20 30], -1, 300}
    {5, 300, 1000000, [-500 2500], 1000000, 200}
    {7, 5000, 120000, [0 1], -1, 400}
    {11, 1, 50, [-5 5], -1, 20}
    {13, 40, 1, [0 3], -1, 10}
    {17, 0, 100, [0 10], -1, 10}
    {19, 3000, 30000, [-700 900], 29000, 0}
    {23, 3000, 30000, [100 2147483647], -1, 30}
  };
  for i = 1:numel (cases)
    [state, n, samples, window, recording, count] = cases{i}{:};
    spikes = recording_spikes (state, n, samples);
    % A third of the events starts a window on a spike, a third ends one
    % on a spike (a spike at the end is not in the trial), a third falls
    % anywhere, in random order, some windows before sample 0.
    events = recording_spikes (state + 1, count, samples + 2000) - 1000;
    if (n > 0)
      pick = spikes(1 + mod (0:count - 1, n));
      third = 1:3:count;
      events(third) = pick(third) - window(1);
      third = 2:3:count;
      events(third) = pick(third) - window(2);
    end
    options = {'unit', 'samples'};
    if (recording >= 0)
      options = [options, {'recordingLength', recording}];
    end
    [trials, dropped, len] = vantorel_trials (spikes, events, window, 1000, options{:});
    [expected, expected_dropped] = plain_trials (spikes, events + window(1), diff (window), recording);
    assert (len == diff (window), 'case %d: length %d', i, len);
    assert (dropped == expected_dropped, 'case %d: %d dropped, %d by the plain rule', i, dropped, expected_dropped);
    assert (isequal (size (trials), size (expected)), 'case %d: %d trials, %d by the plain rule', i, numel (trials), numel (expected));
    for k = 1:numel (trials)
      assert (isequal (trials{k}, expected{k}) && isequal (size (trials{k}), size (expected{k})), ...
              'case %d, trial %d: [%s], by the plain rule [%s]', i, k, num2str (trials{k}), num2str (expected{k}));
    end
    assert (n == 0 || count == 0 || sum (cellfun (@numel, trials)) > 0, 'case %d: no spike cut', i);
  end
end

% The call's outputs, and the identifier and message of the warning it gave
% ('' for none), the console kept clean.
function [trials, dropped, id, message] = trials_and_warning (varargin)
  lastwarn ('', '');
  evalc ('[trials, dropped] = vantorel_trials (varargin{:});');
  [message, id] = lastwarn ();
end

function misread_warnings ()
  fs = 1000;
  spikes = recording_spikes (29, 3000, 300000);      % 5 min at 1 kHz
  early = spikes(spikes < 120000);                    % silent after 2 min
  onsets = [0.75 3.0 6.5 10.0005 123.4567 250.5];     % s
  last = max (spikes);
  % {label, arguments, warning identifier ('' for none), pattern of the
  % message}
  cases = {
    {'events in samples, no unit', {spikes, round(onsets * fs), [-0.5 2.5], fs}, ...
     'eventsInSamples', sprintf('up to sample 250499500, more than ten times the last spike \\(sample %d\\); if they are samples, pass ''unit'', ''samples''', last)}
    {'the same with a recording length', {spikes, round(onsets * fs), [-0.5 2.5], fs, 'recordingLength', 300000}, ...
     'eventsInSamples', 'pass ''unit'', ''samples'''}
    {'events in samples, said so', {spikes, round(onsets * fs), [-500 2500], fs, 'unit', 'samples'}, '', ''}
    {'events in seconds', {spikes, onsets, [-0.5 2.5], fs}, '', ''}
    {'recording length in seconds', {spikes, onsets, [-0.5 2.5], fs, 'recordingLength', 300}, ...
     'recordingLength', sprintf('every window ends past ''recordingLength'' 300 and is dropped, though spikes lie up to sample %d: .*multiply it by fs = 1000', last)}
    {'recording length cutting the recording short', {spikes, onsets, [-0.5 2.5], fs, 'recordingLength', 150000}, '', ''}
    {'windows past the last spike', {early, onsets, [-0.5 2.5], fs}, ...
     'pastLastSpike', sprintf('2 of 6 windows start after the last spike \\(sample %d\\) and are kept as empty trials; pass ''recordingLength'', N', max (early))}
    {'windows past the last spike, recording length given', {early, onsets, [-0.5 2.5], fs, 'recordingLength', 300000}, '', ''}
    {'no spikes', {[], onsets, [-0.5 2.5], fs}, '', ''}
    {'every window before sample 0', {spikes, [0.1 0.2], [-0.5 2.5], fs}, ...
     'noSpikes', 'no trial window lies within the recording: 0 of 2 windows'}
  };
  for i = 1:numel (cases)
    [label, arguments, expected, pattern] = cases{i}{:};
    [trials, dropped, id, message] = trials_and_warning (arguments{:});
    if (isempty (expected))
      assert (isempty (id), '%s: warned %s: %s', label, id, message);
    else
      assert (strcmp (id, ['vantorel:trials:' expected]), '%s: warning ''%s'' (%s)', label, id, message);
      assert (! isempty (regexp (message, ['^vantorel_trials: .*' pattern], 'once')), '%s: message %s', label, message);
    end
    % A warning leaves the trials as they were.
    quiet = warnings_off ();
    [same, same_dropped] = vantorel_trials (arguments{:});
    clear quiet;
    assert (isequal (trials, same) && dropped == same_dropped, '%s: the trials changed', label);
  end
end

% A FieldTrip spike structure: trial k spans trialtime(k, :) seconds on
% its own axis (0 at its trigger); times(k) are the spikes of trial k.
function spike = fieldtrip_spike (trialtime, times)
  spike.label = {'sig001a', 'sig002a'};
  spike.time = {[times{:}], []};
  spike.trial = {cell2mat(arrayfun (@(k) k * ones (1, numel (times{k})), 1:numel (times), 'UniformOutput', false)), []};
  spike.timestamp = {zeros(1, numel ([times{:}])), []};
  spike.trialtime = trialtime;
end

function fieldtrip_by_hand ()
  % fs = 10: trial 1 spans [-0.5 1.0] s = samples -5 .. 15 (length 15);
  % time -0.5 -> 0, 0 -> 5, 0.25 -> 2.5 -> 2 (even) -> 7, 0.35 -> 3.5 -> 4
  % -> 9, 0.99 -> 10 -> 15 (not below 15: left out), 0.1 -> 1 -> 6.
  spike = fieldtrip_spike ([-0.5 1.0; -0.5 1.0], {[0 -0.5 0.25 0.35], [0.99 0.1]});
  [trials, len, dropped] = vantorel_fieldtrip (spike, 1, 10);
  assert (len == 15 && dropped == 0);
  assert (isequal (trials, {[0 5 7 9], [6]}), '[%s] [%s]', num2str (trials{1}), num2str (trials{2}));
  % By label; the other unit has no spikes.
  assert (isequal (vantorel_fieldtrip (spike, 'sig001a', 10), trials));
  none = vantorel_fieldtrip (spike, 'sig002a', 10);
  assert (numel (none) == 2 && all (cellfun (@isempty, none)));
  % Unequal trials: refused, or cut to L (longer cut, shorter dropped).
  spike = fieldtrip_spike ([0 1; 0 2; 0 0.5], {[0.1 0.9], [0.1 1.5], [0.2]});
  expect_error ('unequal lengths, from 5 to 20 samples; pass ''trialLength'', L', @vantorel_fieldtrip, spike, 1, 10);
  [trials, len, dropped] = vantorel_fieldtrip (spike, 1, 10, 'trialLength', 10);
  assert (len == 10 && dropped == 1);
  assert (isequal (trials, {[1 9], [1]}));
  [trials, len, dropped] = vantorel_fieldtrip (spike, 1, 10, 'trialLength', 5);
  assert (len == 5 && dropped == 0 && isequal (trials, {[1], [1], [2]}));
end

function fieldtrip_as_events ()
  % The same spikes as a continuous recording cut around triggers: the
  % FieldTrip route gives vantorel_trials' trials.
  fs = 1000;
  recording = recording_spikes (5, 4000, 120000);
  triggers = 3000:7000:110000;
  window = [-0.25 1.75];
  [expected, dropped, len] = vantorel_trials (recording, triggers, window * fs, fs, 'unit', 'samples');
  assert (dropped == 0);
  times = cell (1, numel (triggers));
  for k = 1:numel (triggers)
    inside = recording(recording >= triggers(k) - 250 & recording < triggers(k) + 1750);
    times{k} = (inside - triggers(k)) / fs;
  end
  spike = fieldtrip_spike (repmat (window, numel (triggers), 1), times);
  [trials, ft_len] = vantorel_fieldtrip (spike, 1, fs);
  assert (ft_len == len && isequal (trials, expected));
end

function fieldtrip_refusals ()
  spike = fieldtrip_spike ([0 1], {[0.1]});
  cases = {
    {'no unit labelled ''x''', {spike, 'x', 10}}
    {'unit must be a label or an index from 1 to 2', {spike, 3, 10}}
    {'fields label, time, trial and trialtime', {rmfield(spike, 'trialtime'), 1, 10}}
    {'the only option is ''trialLength''', {spike, 1, 10, 'length', 5}}
    {'''trialLength'' must be a whole number', {spike, 1, 10, 'trialLength', 2.5}}
    {'fs must be a positive', {spike, 1, -1}}
    {'pair each spike with a trial', {setfield(spike, 'trial', {[2], []}), 1, 10}}
  };
  for i = 1:numel (cases)
    expect_error (cases{i}{1}, @vantorel_fieldtrip, cases{i}{2}{:});
  end
end

function side_by_side ()
  % One addpath serves: the helpers and the modules share the MEX folder.
  folder = fileparts (which ('VantorelScore'));
  for name = {'vantorel_trials', 'vantorel_fieldtrip', 'Vantorel', 'VantorelSignificance'}
    assert (strcmp (fileparts (which (name{1})), folder), '%s is not beside VantorelScore', name{1});
  end
  text = evalc ('help vantorel_trials');
  assert (! isempty (strfind (text, 'VANTOREL_TRIALS  Trials cut from one neuron''s spike times around events.')));
  % What they cut is what the score takes.
  quiet = warnings_off ();
  [trials, ~, len] = vantorel_trials (0:25:119999, (1:30) * 3.5, [-0.5 2.5], 1000);
  r = VantorelScore (1000, len, trials, 4, 100);
  assert (r.scored && abs (r.frequency - 40) < 1, 'frequency %g', r.frequency);
end

function unit_mistake_warnings ()
  % A window typed in ms, and events that put every window outside the
  % recording, are warned of with the counts; a right call is not.
  spikes = 0:25:299999;
  % {events, window, options, identifier ('' for none), text in the message}
  cases = {
    [0.2 3.0 6.5], [-500 2500], {}, 'vantorel:trials:windowInMs', 'in milliseconds it would be [-0.5 2.5] s'
    [400 500], [-0.5 2.5], {'recordingLength', 300000}, 'vantorel:trials:noSpikes', '0 of 2 windows lie within the recording'
    [0.2 3.0 6.5], [-0.5 2.5], {'recordingLength', 300000}, '', ''
  };
  for i = 1:rows (cases)
    [events, window, options, id, text] = cases{i, :};
    lastwarn ('', '');
    state = warning ('off', 'all');
    warning ('on', id);
    if (isempty (id))
      warning ('on', 'all');
    end
    [~, ~] = vantorel_trials (spikes, events, window, 1000, options{:});
    warning (state);
    [message, got] = lastwarn ();
    assert (strcmp (got, id), 'case %d: warned %s, expected %s', i, got, id);
    assert (isempty (text) || ! isempty (strfind (message, text)), 'case %d: %s', i, message);
  end
end
