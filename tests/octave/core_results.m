function r = core_results (fs, trial_length, trials, fmin, fmax, varargin)
  % The core library's results for integer-valued trials, from the
  % reference_results tool (path in VANTOREL_REFERENCE_TOOL), which gets the
  % trials as they are (unsorted ones stay unsorted). The frequencies must
  % be single-precision values so the tool reads them exactly.
  %
  % Further arguments are key/value pairs of the tool's surrogate test:
  % 'surrogates', K, 'seed', S (a double below 2^53 or an integer class),
  % 'kind', NAME, 'jitter', J, 'threads', N. With 'surrogates', r.significance
  % holds the test's results under the names VantorelSignificance uses
  % (frequency as the core gives it, not clamped), plus status and error.
  tool = getenv ('VANTOREL_REFERENCE_TOOL');
  assert (! isempty (tool), 'VANTOREL_REFERENCE_TOOL is not set');
  assert (mod (numel (varargin), 2) == 0, 'core_results: settings come in pairs');
  file = [tempname() '.txt'];
  fid = fopen (file, 'w');
  fprintf (fid, 'fs %.17g trial_length %d band %.17g %.17g\n', fs, trial_length, fmin, fmax);
  for i = 1:2:numel (varargin)
    value = varargin{i + 1};
    if (ischar (value))
      fprintf (fid, '%s %s\n', varargin{i}, value);
    else
      % %d prints integer classes exactly (doubles here stay below 2^53).
      fprintf (fid, '%s %d\n', varargin{i}, value);
    end
  end
  fprintf (fid, 'trials %d\n', numel (trials));
  for k = 1:numel (trials)
    fprintf (fid, '%d', numel (trials{k}));
    fprintf (fid, ' %d', trials{k});
    fprintf (fid, '\n');
  end
  fclose (fid);
  [status, out] = system (sprintf ('"%s" "%s"', tool, file));
  delete (file);
  assert (status == 0, 'reference_results failed:\n%s', out);

  lines = strsplit (strtrim (out), "\n");
  v = struct ();
  for i = 1:numel (lines)
    tokens = strsplit (lines{i}, ' ');
    numbers = str2double (tokens(2:end));
    if (any (strcmp (tokens{1}, {'spectrum', 'averaged', 'flattened', 'surrogate_scores'})))
      assert (numbers(1) == numel (numbers) - 1, 'reference_results: %s has a wrong count', tokens{1});
      numbers = numbers(2:end);
    end
    v.(tokens{1}) = numbers;
  end
  r.status = v.status;
  r.M = v.half_width;
  r.score = v.score;
  r.confidence = v.confidence;
  r.frequency = v.frequency;
  r.spectrum = v.spectrum;
  r.averaged = v.averaged;
  r.flattened = v.flattened;
  if (isfield (v, 'significance_status'))
    s.status = v.significance_status;
    s.error = v.significance_error;
    s.score = v.significance_score;
    s.confidence = v.significance_confidence;
    s.frequency = v.significance_frequency;
    s.surrogateMean = v.surrogate_mean;
    s.surrogateSd = v.surrogate_sd;
    s.z = v.z;
    s.pValue = v.p_value;
    s.exceedances = v.exceedances;
    s.unscorable = v.unscorable;
    s.surrogateScores = v.surrogate_scores;
    r.significance = s;
  end
end
