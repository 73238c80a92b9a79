function help_examples_test ()
  % The examples in the help texts of the shipped .m files run as written
  % (users copy them), and help Vantorel says of fs what the module does.
  run_groups ('help_examples_test', {@examples_run, @fs_as_help_says});
end

% The lines of name's help between "Example" and "See also", the comment
% signs taken off.
function code = example_of (name)
  lines = strsplit (fileread (which ([name '.m'])), "\n");
  code = {};
  inside = false;
  for i = 1:numel (lines)
    line = lines{i};
    if (! strncmp (line, '%', 1))
      if (inside)
        break;
      end
      continue;
    end
    if (! isempty (regexp (line, '^%\s*See also', 'once')))
      break;
    end
    if (inside)
      code{end + 1} = line(2:end);
    end
    inside = inside || ! isempty (regexp (line, '^%\s*Example\s*$', 'once'));
  end
end

function examples_run ()
  % {file, setup run before the example (the data it takes as given), a
  % check on its variables}
  cases = {
    {'Vantorel', '', @(v) abs (v.scores(3) - 25) < 1}
    {'VantorelScore', '', @(v) numel (v.r) == 5 && all ([v.r.scored])}
    {'VantorelSignificance', '', @(v) v.r.pValue < 0.05 && strcmp (v.r.verdict, 'rhythmic')}
    {'vantorel_units', '', @(v) isequal ({v.r.verdict}, {'rhythmic', 'not rhythmic'}) && isequal ([v.r.unit], uint64 ([3 8]))}
    {'vantorel_q_values', '', @(v) isnan (v.q(4)) && max (abs (v.q([1 2 3 5]) - [0.04 0.16/3 0.16/3 0.5])) < 1e-15}
    {'vantorel_plot', '', @(v) exist (v.file, 'file') == 2 && ishghandle (v.h.spectrum)}
    {'vantorel_trials', '', @(v) numel (v.trials) == 2 && v.dropped == 2 && v.r.scored}
    {'vantorel_fieldtrip', '', @(v) numel (v.trials) == 12 && v.L == 60000 && v.r.scored}
    {'vantorel_write', '', @(v) exist (v.file, 'file') == 2 && numel (strsplit (strtrim (fileread (v.file)), "\n")) == 3}
  };
  for i = 1:numel (cases)
    [name, setup, check] = cases{i}{:};
    code = example_of (name);
    assert (numel (code) >= 2, '%s: no example found', name);
    v = run_example ([setup sprintf('\n') strjoin(code, "\n")], name);
    assert (check (v), '%s: the example''s result is not what its help says', name);
  end
end

function vars = run_example (code__, name__)
  state__ = data_warnings_off ();
  lastwarn ('', '');
  try
    evalc (code__);
  catch err
    warning (state__);
    error ('%s: the example fails: %s', name__, err.message);
  end
  warning (state__);
  [message, id] = lastwarn ();
  assert (isempty (message), '%s: the example warned (%s): %s', name__, id, message);
  names = setdiff (who (), {'code__', 'name__', 'message', 'id', 'state__'});
  vars = struct ();
  for i = 1:numel (names)
    vars.(names{i}) = eval (names{i});
  end
end

% A FieldTrip spike structure of two units, 12 trials of 2 s at 30 kHz, the
% first unit firing at 40 Hz with jitter, as ft_spike_maketrials leaves it.
function spike = fieldtrip_unit ()
  spike.label = {'sig001a', 'sig002a'};
  spike.trialtime = repmat ([0 2], 12, 1);
  times = [];
  trials = [];
  for k = 1:12
    t = (0.01:0.025:1.99) + mod ((1:80) * 7 * k, 11) / 30000;
    times = [times, t];
    trials = [trials, k * ones(1, numel (t))];
  end
  spike.time = {times, []};
  spike.trial = {trials, []};
end

function fs_as_help_says ()
  text = evalc ('help Vantorel');
  assert (isempty (strfind (text, 'stands for 1000 Hz')), 'help Vantorel still says fs stands for 1000 Hz');
  assert (! isempty (regexp (text, '0, a negative value, NaN or Inf\s+%?\s*is refused', 'once')), ...
          'help Vantorel does not say which fs are refused:\n%s', text);
  for fs = [0, -1000, NaN, Inf]
    [id, message] = call_error (@VantorelScore, fs, 4000, {0:40:3999}, 4, 100);
    assert (strcmp (id, 'vantorel:argument') && ! isempty (strfind (message, 'Argument 1 (Sampling frequency)')), ...
            'fs = %g: %s', fs, message);
  end
  state = warning ('off', 'vantorel:fewSpikes');
  r = VantorelScore (1000, 4000, {0:40:3999}, 4, 100);
  warning (state);
  assert (r.scored, 'fs = 1000 refused: %s', r.reason);
end
