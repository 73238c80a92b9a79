function front_ends_test ()
  % The front ends against each other: every field the result tables give
  % both the Python package and the MEX structs holds the same value in
  % each, and the same units get the same note and verdict from the
  % library, the command line, VantorelSignificance, vantorel_units and
  % vantorel_verdict.
  run_groups ('front_ends_test', {@same_fields_and_notes, @verdict_rule});
end

% {label, fs, L, trials, band, form, interval, K, seed, kind, J (0: none)}
function cases = unit_cases ()
  periodic = repmat ({60:125:2999}, 1, 10);   % one interval each: untestable
  rhythm = lcg_trials (7, 6, 3000, 40, 3);
  past = [lcg_trials(5, 4, 3000, 37, 18), {[100 2500 3100 3400]}];
  cases = {
    {'untestable, with a warning', 1000, 3000, periodic, [4 100], 'classic', false, 40, 3, 'isi-shuffle', 0}
    {'untestable, robust', 1000, 3000, periodic, [4 100], 'robust', false, 40, 3, 'isi-shuffle', 0}
    {'rhythmic, robust with interval', 1000, 3000, rhythm, [4 100], 'robust', true, 30, 2, 'burst-jitter', 0}
    {'stamps past the end', 1000, 3000, past, [4 100], 'classic', false, 30, 1, 'jitter', 20}
    {'not scored', 1000, 3000, {[10 50 90]}, [4 100], 'classic', false, 20, 1, 'isi-shuffle', 0}
  };
end

function same_fields_and_notes ()
  python = getenv ('VANTOREL_PYTHON');
  if (isempty (python))
    printf ('front_ends_test: the Python package is not built; same_fields_and_notes checks nothing\n');
    return;
  end
  cases = unit_cases ();
  listed = cell (1, numel (cases));
  for i = 1:numel (cases)
    [~, fs, len, trials, band, form, interval, k, seed, kind, jitter] = cases{i}{:};
    listed{i} = struct ('fs', fs, 'trial_length', len, 'band', band, 'trials', {trials}, ...
                        'form', form, 'interval', interval, 'surrogates', k, 'seed', seed, ...
                        'kind', kind, 'jitter', jitter);
  end
  file = [tempname() '.json'];
  fid = fopen (file, 'w');
  fprintf (fid, '%s', jsonencode (struct ('cases', {listed})));
  fclose (fid);
  script = fullfile (fileparts (mfilename ('fullpath')), 'python_fields.py');
  [status, out] = system (sprintf ('PYTHONPATH="%s" "%s" "%s" "%s"', ...
                                   getenv ('VANTOREL_PYTHONPATH'), python, script, file));
  delete (file);
  assert (status == 0, 'python_fields.py failed:\n%s', out);
  answers = jsondecode (out, 'makeValidName', false);
  for i = 1:numel (cases)
    [label, fs, len, trials, band, form, interval, k, seed, kind, jitter] = cases{i}{:};
    py = answers(i);
    if (iscell (answers))
      py = answers{i};
    end
    shared = {'form', form, 'arrays', true, 'interval', interval};
    test = {'surrogates', k, 'seed', seed, 'kind', kind};
    if (jitter > 0)
      test = [test, {'jitter', jitter}];
    end
    r = VantorelSignificance (fs, len, trials, band(1), band(2), shared{:}, test{:});
    s = VantorelScore (fs, len, trials, band(1), band(2), shared{:});
    compare_fields (label, 'score', py.score, s);
    if (~isempty (py.test))
      compare_fields (label, 'test', py.test, r);
    end
    % One note and one verdict, whoever asks.
    assert (strcmp (r.note, py.note) && strcmp (r.note, py.cli_note), ...
            '%s: notes differ\n  Octave: %s\n  Python: %s\n  command line: %s', label, r.note, py.note, py.cli_note);
    assert (strcmp (r.verdict, py.verdict) && strcmp (r.verdict, py.cli_verdict), ...
            '%s: verdicts %s, %s, %s', label, r.verdict, py.verdict, py.cli_verdict);
    % A run over units of this one unit decides by q, which is p here.
    times = cell2mat (arrayfun (@(t) trials{t}(trials{t} < len) + (t - 1) * len, 1:numel (trials), ...
                                'UniformOutput', false));
    if (isempty (strfind (label, 'past')))
      u = vantorel_units (times, ones (size (times)), fs, 'trialLength', len, 'band', band, ...
                          'form', form, test{:}, 'recordingLength', numel (trials) * len);
      assert (strcmp (u.note, r.note) && strcmp (u.verdict, r.verdict), ...
              '%s: vantorel_units says %s / %s', label, u.verdict, u.note);
    end
  end
  % The untestable neuron's note holds its warning, then why the test
  % cannot tell: the one order of every front end.
  r = VantorelSignificance (1000, 3000, cases{1}{4}, 4, 100, 'surrogates', 40, 'kind', 'isi-shuffle');
  assert (strcmp (r.verdict, 'not testable') && ~isempty (r.warnings));
  lines = regexprep (r.warnings, '\.$', '');
  assert (strcmp (r.note, [strjoin(lines, '; ') '; not testable: ' r.untestableReason]), r.note);
end

% A field as the MEX gives it against Python's (null: NaN or [] here).
function compare_fields (label, part, expected, got)
  for name = fieldnames (expected)'
    if (strcmp (name{1}, 'threads'))
      continue;  % the workers that ran, asked for differently here
    end
    want = expected.(name{1});
    have = got.(name{1});
    where = sprintf ('%s: %s.%s', label, part, name{1});
    if (isempty (want))
      assert (isempty (have) || (isnumeric (have) && all (isnan (have(:)))), '%s: Python has none', where);
    elseif (ischar (want))
      assert (ischar (have) && strcmp (have, want), '%s: %s, Python %s', where, have, want);
    elseif (iscell (want))
      % The MEX's warnings are Vantorel's sentences, each ending in a full stop.
      assert (isequal (regexprep (cellstr (have(:)), '\.$', ''), cellstr (want(:))), '%s differs', where);
    elseif (islogical (want))
      assert (isequal (logical (have), want), '%s differs', where);
    else
      if (iscell (have))
        have = [];
      end
      % jsondecode may round a number's last bit; both sides hold the same
      % double, widened from the same float.
      have = double (have(:));
      want = double (want(:));
      same = (abs (have - want) <= 2 * eps (abs (want))) | (isnan (have) & isnan (want));
      assert (isequal (size (have), size (want)) && all (same), '%s differs', where);
    end
  end
end

function verdict_rule ()
  % vantorel_verdict is the core's rule, as VantorelSignificance applies it.
  nan = NaN;
  cases = {
    {false, true, true, 0.01, 'none', 'rhythmic'}
    {false, true, true, 0.05, 'lower', 'slower than the band'}
    {false, true, true, 0.01, 'upper', 'faster than the band'}
    {false, true, true, 0.2, 'lower', 'not rhythmic'}
    {false, true, true, nan, 'none', 'not testable'}
    {false, true, true, [], 'none', 'not testable'}
    {false, true, false, 0.01, 'none', 'not tested'}
    {false, false, true, 0.01, 'none', 'not scored'}
    {true, true, true, 0.01, 'none', 'failed'}
    {0, 1, 1, 0.01, 'none', 'rhythmic'}
  };
  for i = 1:numel (cases)
    [failed, scored, tested, value, edge, want] = cases{i}{:};
    assert (strcmp (vantorel_verdict (failed, scored, tested, value, edge), want), 'case %d', i);
  end
  for bad = {{1, 1, 1, 0.01}, {1, 1, 1, 0.01, 'left'}, {1, 1, 1, [1 2], 'none'}, ...
             {'yes', 1, 1, 0.01, 'none'}}
    try
      vantorel_verdict (bad{1}{:});
      error ('refused:not', 'a wrong call was taken');
    catch err
      assert (strcmp (err.identifier, 'vantorel:verdict'), err.message);
    end
  end
end
