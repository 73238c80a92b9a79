function significance_options_test ()
  % VantorelSignificance's name-value form: quiet, always one struct with
  % the score's fields and the test's, the verdict; the same numbers as the
  % positional form and VantorelScore; its refusals in the struct; threads.
  run_groups ('significance_options_test', {@loop_over_units, ...
    @same_as_positional_and_score, @warnings_carried, @refusals, ...
    @threads_honoured, @form_and_correction, @one_default});
end

function trials = modulated ()
  trials = poisson_trials (3, 8, 2000, 1000, 30, 40, 0.9);
end

function r = quiet (varargin)
  % Its warnings are raised as warnings: off here, checked on their own.
  state = warning ('off', 'all');
  restore = onCleanup (@() warning (state));
  [text, results, created] = call_entry (@VantorelSignificance, 1, varargin{:});
  assert (created, 'no struct:\n%s', text);
  assert (isempty (text), 'it printed:\n%s', text);
  r = results{1};
end

function names = field_names ()
  score = VantorelScore (1000, 2000, {[]}, 4, 100);
  names = [fieldnames(score); {'tested'; 'pValue'; 'z'; 'surrogateMean'; ...
           'surrogateSd'; 'surrogateScores'; 'exceedances'; 'unscorable'; ...
           'surrogatesUsed'; 'untestableReason'; 'K'; 'seed'; 'kind'; 'jitter'; 'threads'; 'verdict'; ...
           'jitterUsed'}];
end

function loop_over_units ()
  % Units as a loop meets them: rhythmic, Poisson, three spikes, two, none, trials
  % that cannot be shuffled. Every one gives a full struct; a refused band
  % is a mistake in the call, raised as an error.
  regular = arrayfun (@(i) 7 * i:25:1999, 0:7, 'UniformOutput', false);
  units = {
    {modulated(), 4, 100},                                 'rhythmic', true
    {poisson_trials(5, 8, 2000, 1000, 30, 40, 0), 4, 100}, 'not rhythmic', true
    {{[10 50 90]}, 4, 100},                                'not scored', false
    {{[100 900]}, 4, 100},                                 'not testable', true
    {{[], []}, 4, 100},                                    'not scored', false
    {regular, 4, 100},                                     'not testable', true
  };
  names = field_names ();
  for u = 1:rows (units)
    [args, verdict, tested] = units{u, :};
    % The classic form's test, which cannot shuffle the regular trials.
    r = quiet (1000, 2000, args{1}, args{2:3}, 'surrogates', 40, 'seed', 2, 'form', 'classic');
    assert (isequal (fieldnames (r), names), 'unit %d: fields', u);
    assert (strcmp (r.verdict, verdict), 'unit %d: verdict %s, expected %s', u, r.verdict, verdict);
    assert (r.tested == tested, 'unit %d: tested', u);
    assert (islogical (r.tested) && ischar (r.reason) && iscell (r.warnings));
    if (tested)
      assert (isempty (r.reason) && r.K == 40 && r.seed == 2 && r.threads >= 1);
      % The sequential rule may stop a test: then at 10 as high.
      assert (isequal (size (r.surrogateScores), [1 r.surrogatesUsed]));
      assert (r.surrogatesUsed == 40 || r.exceedances == 10, 'unit %d: stopped', u);
      if (strcmp (verdict, 'rhythmic'))
        assert (r.surrogatesUsed == 40, 'unit %d: none as high, all drawn', u);
      elseif (u == 2)
        assert (r.surrogatesUsed < 40, 'unit %d: the Poisson unit stops', u);
      end
    else
      assert (! isempty (r.reason), 'unit %d: no reason', u);
      assert (isnan (r.pValue) && isnan (r.z) && isempty (r.surrogateScores));
    end
  end
  % The untestable unit says why; the refused band is the estimator's line.
  r = quiet (1000, 2000, regular, 4, 100, 'surrogates', 9, 'form', 'classic');
  assert (isnan (r.pValue) && ! isempty (strfind (r.untestableReason, 'cannot tell')));
  [id, message] = call_error (@VantorelSignificance, 1000, 2000, modulated (), 4, 600, 'surrogates', 9);
  assert (strcmp (id, 'vantorel:band') && strcmp (message, ['VantorelSignificance: The band Fmin = 4 Hz, ' ...
          'Fmax = 600 Hz is refused: it needs 0 < Fmin < Fmax <= fs / 2 = 500 Hz.']), message);
  % A unit whose average is not scored has no frequency either.
  r = quiet (1000, 2000, {[10 50 90]}, 4, 100);
  assert (r.score == -1 && isnan (r.frequency));
  % Defaults: 1000 group-shuffle surrogates, seed 1, the robust form; with
  % 'overlapCorrection' named, the classic form and its isi-shuffle test.
  r = quiet (1000, 2000, modulated (), 4, 100);
  assert (r.K == 1000 && r.seed == 1 && strcmp (r.kind, 'group-shuffle') && strcmp (r.form, 'robust'));
  assert (r.pValue == 1 / 1001 && strcmp (r.verdict, 'rhythmic'));
  r = quiet (1000, 2000, modulated (), 4, 100, 'overlapCorrection', false, 'surrogates', 9);
  assert (strcmp (r.kind, 'isi-shuffle') && strcmp (r.form, 'classic'));
  % The robust form's own kind when none is named; a named one is kept.
  r = quiet (1000, 2000, modulated (), 4, 100, 'form', 'robust', 'surrogates', 20);
  assert (strcmp (r.kind, 'group-shuffle') && strcmp (r.form, 'robust'));
  r = quiet (1000, 2000, modulated (), 4, 100, 'form', 'robust', 'surrogates', 20, 'kind', 'isi-shuffle');
  assert (strcmp (r.kind, 'isi-shuffle'));
end

function same_as_positional_and_score ()
  trials = modulated ();
  cases = {
    {30, 3, 'isi-shuffle', []}
    {20, uint64(2)^60 + 1, 'isi-shuffle', []}
    {25, 4, 'jitter', 20}
  };
  for i = 1:numel (cases)
    [k, seed, kind, j] = cases{i}{:};
    positional = {k, seed};
    named = {'surrogates', k, 'seed', seed};
    if (! isempty (j))
      positional = [positional, {kind, j}];
      named = [named, {'kind', kind, 'jitter', j}];
    end
    [~, results] = call_entry (@VantorelSignificance, 1, 1000, 2000, trials, 4, 100, positional{:});
    p = results{1};
    % The positional form is the classic form's test.
    r = quiet (1000, 2000, trials, 4, 100, named{:}, 'arrays', true, 'form', 'classic');
    for f = {'score', 'confidence', 'frequency', 'pValue', 'z', 'surrogateMean', ...
             'surrogateSd', 'surrogateScores', 'exceedances', 'unscorable', 'K', ...
             'seed', 'kind', 'jitter', 'untestableReason'}
      assert (isequaln (r.(f{1}), p.(f{1})), 'case %d: %s differs from the positional form', i, f{1});
    end
    s = VantorelScore (1000, 2000, trials, 4, 100, 'form', 'classic');
    for f = fieldnames (s)'
      assert (isequaln (r.(f{1}), s.(f{1})), 'case %d: %s differs from VantorelScore', i, f{1});
    end
  end
  % Without 'arrays' the arrays are left out; the rest stays.
  lean = quiet (1000, 2000, trials, 4, 100, 'surrogates', 30, 'seed', 3);
  assert (isempty (lean.spectrum) && isempty (lean.averaged) && isempty (lean.lags));
  assert (isequal (lean.surrogateScores, quiet (1000, 2000, trials, 4, 100, 'surrogates', 30, ...
                                                'seed', 3, 'arrays', true).surrogateScores));
end

function warnings_carried ()
  trials = modulated ();
  seconds = cellfun (@(t) t / 1000 + 0.0005, trials, 'UniformOutput', false);
  % Stamps in seconds are refused with the remedy.
  [id, message] = call_error (@VantorelSignificance, 1000, 2000, seconds, 4, 100, 'surrogates', 10);
  assert (strcmp (id, 'vantorel:stampsInSeconds') && ! isempty (strfind (message, 'multiply them by fs')), message);
  past = trials;
  past{1} = [past{1}, 2000, 2500];
  r = quiet (1000, 2000, past, 4, 100, 'surrogates', 10);
  assert (r.stampsPastEnd == 2);
  assert (any (strcmp (r.warnings, ['2 time stamps lie at or past TrialLength = 2000 sampling units, ' ...
                                    'outside their trial: give the trials'' full length, or stamps in ' ...
                                    'sampling units counted from each trial''s start.'])), ...
          strjoin (r.warnings, ' | '));
  s = VantorelScore (1000, 2000, past, 4, 100);
  assert (isequal (s.warnings, r.warnings) && s.stampsPastEnd == 2);
  % Vantorel prints the same warning after its outcome line.
  text = evalc ('Vantorel (1000, 2000, past, 4, 100);');
  assert (! isempty (strfind (text, 'Warning: 2 time stamps lie at or past TrialLength')), text);
end

function refusals ()
  good = {1000, 2000, modulated(), 4, 100};
  count = ': a number of surrogates from 1 to 1000000 is expected.';
  seed = ': a whole number from 0 to 2^53 - 1, or any uint64 value, is expected.';
  options = ['''arrays'', ''overlapCorrection'', ''progress'', ''interval'', ''sequential'', ''drawOn'', ''kind'', ''form'', ' ...
             '''surrogates'', ''seed'', ''jitter'', ''threads'', ''binSize'''];
  cases = {
    {'colour', 1}, ['Argument 6 (''colour'') is not an option of VantorelSignificance; its options are ' options '.']
    {'overlapCorrection', true, 'kind', 'shuffle'}, 'Argument 9 (the value of ''kind'') is not ''isi-shuffle'', ''jitter'', ''burst-jitter'', ''pattern-jitter'' or ''group-shuffle''.'
    {'surrogates', 0}, ['Argument 7 (the value of ''surrogates'') is outside 1 to 1000000' count]
    {'surrogates', 2.5}, ['Argument 7 (the value of ''surrogates'') is not a whole number' count]
    {'surrogates', 10, 'seed', -1}, ['Argument 9 (the value of ''seed'') is negative' seed]
    {'seed', 2^53}, 'Argument 7 (the value of ''seed'') is above 2^53 - 1, where a double no longer holds every whole number: give it as uint64.'
    {'seed', [1 2]}, 'Argument 7 (the value of ''seed'') is not a real number.'
    {'kind', 'jitter'}, 'The option ''jitter'' is missing: the jitter kind needs J, the largest shift of a spike in sampling units.'
    {'jitter', 5}, 'Argument 7 (the value of ''jitter'') is given, but the group-shuffle kind takes no J.'
    {'kind', 'jitter', 'jitter', 0}, 'Argument 9 (the value of ''jitter'') is outside 1 to 2147483647: a whole number of sampling units from 1 to 2147483647 is expected.'
    {'threads', 0}, 'Argument 7 (the value of ''threads'') is not a whole number from 1 to 1024: the number of worker threads is expected.'
    {'progress', 2}, 'Argument 7 (the value of ''progress'') is not true or false.'
    {'form', 'fast'}, 'Argument 7 (the value of ''form'') is not ''classic'' or ''robust''.'
    {'surrogates'}, 'Argument 6 (''surrogates'') has no value after it: a number is expected.'
  };
  for i = 1:rows (cases)
    [id, message] = call_error (@VantorelSignificance, good{:}, cases{i, 1}{:});
    assert (strcmp (message, ['VantorelSignificance: ' cases{i, 2}]), 'case %d:\n%s\nexpected\n%s', ...
            i, message, cases{i, 2});
    assert (any (strcmp (id, {'vantorel:option', 'vantorel:surrogates'})), 'case %d: %s', i, id);
  end
  % The options are checked before the arguments: a wrong option is named
  % though the trials are wrong too.
  [~, message] = call_error (@VantorelSignificance, 1000, 2000, {[1 NaN]}, 4, 100, 'colour', 1);
  assert (! isempty (strfind (message, '''colour''')), message);
  % The first five arguments as everywhere else, after the options.
  [id, message] = call_error (@VantorelSignificance, 1000, 2000, {[1 NaN]}, 4, 100, 'surrogates', 10);
  assert (strcmp (id, 'vantorel:argument') && strcmp (message, ['VantorelSignificance: Argument 3 (TrialList), ' ...
          'trial 1: time stamp 2 is NaN or infinite.']), message);
  % 'binSize' in the classic form is refused, not ignored.
  [id, message] = call_error (@VantorelSignificance, good{:}, 'form', 'classic', 'binSize', 0.002);
  assert (strcmp (id, 'vantorel:option') && ! isempty (strfind (message, 'goes with ''form'', ''robust''')), message);
  % No trials is data: the struct says why.
  r = quiet (1000, 2000, {}, 4, 100);
  assert (strcmp (r.reason, 'The trial list is empty (no spikes found)!') && strcmp (r.verdict, 'not scored'), r.reason);
  % A sixth argument that is a number keeps to the positional form, and a
  % text that is no name (K given as '10') too.
  [id, message] = call_error (@VantorelSignificance, good{:}, '10', 1);
  assert (strcmp (id, 'vantorel:surrogates') && ! isempty (strfind (message, 'Argument 6 (K) is not numeric')), message);
end

function threads_honoured ()
  trials = modulated ();
  one = quiet (1000, 2000, trials, 4, 100, 'surrogates', 12, 'threads', 1);
  assert (one.threads == 1);
  three = quiet (1000, 2000, trials, 4, 100, 'surrogates', 12, 'threads', 3);
  assert (three.threads == 3);
  keep = setdiff (fieldnames (one), {'threads'});
  for f = keep'
    assert (isequaln (one.(f{1}), three.(f{1})), '%s depends on the threads', f{1});
  end
  % The default: the cores this process may run on, here two of them.
  taskset = '/usr/bin/taskset';
  if (! exist (taskset, 'file') || nproc () < 2)
    printf ('significance_options_test: no taskset or one core: the mask is not tried\n');
    return;
  end
  here = fileparts (mfilename ('fullpath'));
  mex = fileparts (which ('VantorelSignificance'));
  script = sprintf (['addpath(''%s''); addpath(''%s''); ' ...
                     'r = VantorelSignificance(1000, 2000, poisson_trials(3, 8, 2000, 1000, 30, 40, 0.9), ' ...
                     '4, 100, ''surrogates'', 12); printf(''threads %%d\\n'', r.threads);'], mex, here);
  [status, out] = system (sprintf ('%s -c 0,1 "%s" --norc --no-history --quiet --eval "%s" 2>&1', ...
                                   taskset, getenv ('VANTOREL_OCTAVE_CLI'), script));
  assert (status == 0, out);
  assert (! isempty (strfind (out, 'threads 2')), 'under a mask of two cores:\n%s', out);
end

function form_and_correction ()
  trials = modulated ();
  r = quiet (1000, 2000, trials, 4, 100, 'surrogates', 20, 'form', 'robust', 'binSize', 0.002);
  s = VantorelScore (1000, 2000, trials, 4, 100, 'form', 'robust', 'binSize', 0.002, 'arrays', false);
  assert (strcmp (r.form, 'robust') && r.binSize == 0.002 && r.rate == 500);
  assert (isequaln (r.score, s.score) && isequaln (r.frequency, s.frequency));
  c = quiet (1000, 2000, trials, 4, 100, 'surrogates', 20, 'overlapCorrection', true);
  sc = VantorelScore (1000, 2000, trials, 4, 100, 'overlapCorrection', true);
  assert (isequal (c.score, sc.score) && c.tested);
end

function one_default ()
  % The same unit from every entry's defaults: the robust form, its own
  % test, 1000 surrogates, the same verdict; 'overlapCorrection' without
  % 'form' the classic form everywhere.
  trials = poisson_trials (6, 12, 3000, 1000, 12, 6, 0.7);
  s = VantorelScore (1000, 3000, trials, 4, 100);
  assert (isequaln (s, VantorelScore (1000, 3000, trials, 4, 100, 'form', 'robust')));
  r = quiet (1000, 3000, trials, 4, 100);
  assert (strcmp (r.form, 'robust') && strcmp (r.kind, 'group-shuffle') && r.K == 1000);
  assert (isequal (r.score, s.score));
  times = cell2mat (arrayfun (@(k) trials{k} + (k - 1) * 3000, 1:numel (trials), 'UniformOutput', false));
  u = vantorel_units (times, 5 * ones (size (times)), 1000, 'trialLength', 3000, ...
                      'recordingLength', 12 * 3000, 'band', [4 100]);
  assert (strcmp (u.result.form, 'robust') && isequal (u.score, s.score));
  assert (u.pValue == r.pValue && strcmp (u.verdict, r.verdict), '%s / %s', u.verdict, r.verdict);
  c = VantorelScore (1000, 3000, trials, 4, 100, 'overlapCorrection', true);
  assert (strcmp (c.form, 'classic'));
  u = vantorel_units (times, 5 * ones (size (times)), 1000, 'trialLength', 3000, ...
                      'recordingLength', 12 * 3000, 'overlapCorrection', true, 'surrogates', 0, ...
                      'band', [4 100]);
  assert (strcmp (u.result.form, 'classic') && isequal (u.score, c.score));
end
